#include "engine/run_plan.h"

#include <algorithm>
#include <limits>

#include "engine/cpu_load.h"
#include "engine/shared_sweep.h"
#include "engine/store.h"
#include "engine/time_parts.h"
#include "pathclear/pathclear.h"

namespace pathclear {

namespace {

// Whether the sweep does better in `parts` parts of times than on a shared store: on a
// tree whose longest chain holds at least 1/chain_bound of its n positions, that chain's
// ranges all fall to one thread of the shared store, while parts of times split its work as
// well as any other's.
bool parts_of_times_do_better(std::span<const int32_t> heads, int32_t n, const Filed& s,
                              const Filed& q, size_t parts, int32_t chain_bound,
                              int32_t largest_part_eighths) {
  if (chain_bound <= 0 || parts < 2) return false;
  int32_t longest = 0;
  for (size_t k = 0; k < heads.size(); ++k) {
    const int32_t end = k + 1 < heads.size() ? heads[k + 1] : n + 1;
    longest = std::max(longest, end - heads[k]);
  }
  if (static_cast<int64_t>(longest) * chain_bound < n) return false;
  const std::vector<int32_t> firsts = plan_parts(s, q, parts);
  const auto events = static_cast<int64_t>(s.events.size() + q.events.size());
  return firsts.size() > 1 && largest_part(s, q, firsts) * 8 <= events * largest_part_eighths;
}

// Whether `parts` (>= 1) parts of times, each a thread with a store that costs
// `part_charge` events' work, do better than a store shared by `threads` threads: when the
// largest part, the earlier updates it takes in counted, carries less than a thread of the
// shared store does, for which an event costs shared_work_eighths / 8 of a part's (its
// threads hand ranges on and check them again). Raises that last long make every part take
// in nearly all the earlier ones; short ones leave the parts even.
bool split_carries_less(const Filed& s, const Filed& q, size_t parts, size_t threads,
                        int64_t part_charge, int32_t shared_work_eighths) {
  if (parts < 2 || threads < 2) return false;
  const auto events = static_cast<int64_t>(s.events.size() + q.events.size());
  const auto carries_less = [&](int64_t largest) {
    return (largest + part_charge) * static_cast<int64_t>(threads) * 8 <
           events * shared_work_eighths;
  };
  // No part carries less than its share of the events: when even that is too much, the
  // cuts need not be planned, which takes a pass over the updates.
  const auto parts_at_most = static_cast<int64_t>(parts);
  if (!carries_less((events + parts_at_most - 1) / parts_at_most)) return false;
  const std::vector<int32_t> firsts = plan_parts(s, q, parts, part_charge);
  return firsts.size() > 1 && carries_less(largest_part(s, q, firsts));
}

// The most parts of times, each with a store of `store` bytes, the memory holds beside the
// run and its threads (see plan_memory()), and, beyond two, whose stores fit in what the run
// needs at least beside what the sweep holds (`sweep_tables` and one store): a split sweep
// then takes little more than an earlier stage, whose needs the estimate holds low. At
// least 1.
size_t most_stores(const RunPlan& plan, size_t store, size_t sweep_tables) {
  size_t extra = std::numeric_limits<size_t>::max();
  if (plan.memory_needed > 0) {
    const size_t held = sweep_tables + store;
    const size_t fits = plan.memory_needed > held ? (plan.memory_needed - held) / store : 0;
    extra = std::max<size_t>(fits, 1);
  }
  if (plan.spare_memory() != MemoryRoom::kUnbounded) {
    extra = std::min(extra, plan.spare_beside_threads() / store);
  }
  return extra >= plan.threads_allowed ? plan.threads_allowed : 1 + extra;
}

}  // namespace

ChunkSettings chunk_settings(const SizeGates& gates) {
  return {gates.chunked_from, std::max<size_t>(gates.chunk_bytes, 1),
          std::max<size_t>(gates.most_chunks, 1)};
}

LayoutSettings layout_settings(const SizeGates& gates) {
  return {gates.pieces_from,       gates.leaves_per_piece,     gates.cut_every,
          gates.peel_round_least,  gates.subtrees_per_thread,  gates.placed_above_share,
          gates.heads_slice_least, gates.interleave_from,      gates.lanes,
          gates.pieces_slice_least, gates.sliced_children_most, gates.peel_lanes,
          gates.turn_lanes,        gates.subtree_bundle,       gates.leaves_held,
          gates.pieces_rooted_from};
}

SweepSettings sweep_settings(const SizeGates& gates) {
  return {gates.plain_run, gates.carry_batch, gates.store_bytes_per_event};
}

SharedSweepSettings shared_sweep_settings(const SizeGates& gates) {
  return {gates.plain_run,   gates.shared_batch, gates.nodes_per_batch_event, gates.least_batch,
          gates.most_batches, gates.first_batch, gates.least_range_budget};
}

SearchSizes search_sizes(const SizeGates& gates) { return {gates.plain_run, gates.scan_updates}; }

RunPlan plan_run(int threads, size_t cpus, bool explain, const MemoryRoom& room,
                 const SizeGates& gates) {
  if (threads == kEveryCpu) {
    // Every CPU, but no more than the cgroup's quota of CPU time keeps busy.
    const size_t quota = cpu_quota().value_or(cpus);
    threads = static_cast<int>(std::min({cpus, quota, idx(kMostThreads)}));
  }
  threads = std::min(threads, kMostThreads);
  RunPlan plan;
  plan.gates = gates;
  plan.block_bytes = std::max<size_t>(gates.block_bytes, 1);
  plan.chunks = chunk_settings(gates);
  plan.layout = layout_settings(gates);
  plan.sweeping = sweep_settings(gates);
  plan.sharing = shared_sweep_settings(gates);
  plan.searching = search_sizes(gates);
  plan.room = room;
  plan.threads_asked = std::max(threads, 0);
  plan.explain = explain;
  plan.cpus = std::max<size_t>(cpus, 1);
  plan.threads_allowed = threads > 0 ? std::min(idx(threads), plan.cpus) : plan.cpus;
  return plan;
}

void plan_memory(RunPlan& plan, const Header& header) {
  const RunNeeds needs =
      run_needs(header.n(), header.b, header.c, plan.explain, plan.tables_grow);
  plan.memory_needed = needs.least;
  plan.memory_most = needs.most;
  plan.beside_memory = needs.beside;
  plan.thread_memory = thread_bytes(plan.chunks.chunk_bytes);
  const size_t spare = plan.spare_memory();
  if (spare == MemoryRoom::kUnbounded) return;
  plan.threads_allowed = std::clamp<size_t>(1 + spare / plan.thread_memory, 1, plan.threads_allowed);
}

bool plan_minds_load(const RunPlan& plan, const Header& header) {
  const int64_t counts = int64_t{header.n()} + std::max(header.b, 0) + std::max(header.c, 0);
  return plan.threads_asked == 0 && plan.threads_allowed > 1 &&
         static_cast<uint64_t>(counts) >= plan.gates.load_from;
}

void plan_load(RunPlan& plan, std::optional<size_t> busy, std::optional<size_t> quota) {
  plan.load_looked_at = true;
  plan.cpus_busy = busy;
  plan.cpu_quota = quota;
  // Other work in other cgroups takes none of the quota, only CPUs.
  const size_t idle = plan.cpus > busy.value_or(0) ? plan.cpus - busy.value_or(0) : 0;
  plan.threads_allowed = std::clamp<size_t>(std::min(idle, quota.value_or(idle)), 1, plan.threads_allowed);
}

ThreadsBound threads_bound(const RunPlan& plan) {
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  const bool asked = plan.threads_asked > 0 && idx(plan.threads_asked) <= plan.cpus;
  const size_t wanted = asked ? idx(plan.threads_asked) : plan.cpus;
  size_t by_load = kNone;
  size_t by_quota = kNone;
  if (plan.load_looked_at) {
    const size_t busy = plan.cpus_busy.value_or(0);
    by_load = plan.cpus > busy ? plan.cpus - busy : 1;
    by_quota = std::max<size_t>(plan.cpu_quota.value_or(kNone), 1);
  }
  const size_t least = std::min({wanted, by_load, by_quota});
  if (plan.threads_allowed < least) return ThreadsBound::kMemory;
  if (by_load == least && by_load < wanted) return ThreadsBound::kLoad;
  if (by_quota == least && by_quota < wanted) return ThreadsBound::kQuota;
  return asked ? ThreadsBound::kAsked : ThreadsBound::kCpus;
}

const char* threads_bound_name(ThreadsBound bound) {
  switch (bound) {
    case ThreadsBound::kAsked:
      return "count asked for";
    case ThreadsBound::kCpus:
      return "CPUs";
    case ThreadsBound::kMemory:
      return "memory";
    case ThreadsBound::kLoad:
      return "load";
    case ThreadsBound::kQuota:
      return "CPU quota";
  }
  return "?";
}

void plan_layout(RunPlan& plan, int32_t n) {
  const SizeGates& gates = plan.gates;
  plan.beside = plan.threads_allowed > 1 && n >= gates.overlap_from &&
                plan.spare_beside_threads() >= plan.beside_memory;
}

void plan_sweep(RunPlan& plan, int32_t n, std::span<const int32_t> heads, const Filed& s,
                const Filed& q) {
  const SizeGates& gates = plan.gates;
  const size_t events = s.events.size() + q.events.size();
  const bool chosen = plan.threads_asked > 0;
  const size_t wanted = chosen || events >= gates.split_from ? plan.threads_allowed : 1;
  size_t parts =
      std::clamp<size_t>(events / std::max<size_t>(gates.events_per_part, 1), 1, wanted);
  const size_t store = std::max<size_t>(Store::bytes_for(n, heads, gates.plain_run), 1);
  // Parts of times with a store each: no more than the memory holds (see most_stores()).
  const size_t sweep_tables = sweep_table_bytes(
      n, static_cast<int64_t>(events), static_cast<int64_t>(q.events.size()));
  const size_t split = std::min(parts, most_stores(plan, store, sweep_tables));
  bool shared = parts > 1 && !plan.explain && n >= gates.shared_from;
  bool split_by_work = false;
  if (shared) {
    const auto charge =
        static_cast<int64_t>(store / std::max<size_t>(gates.store_bytes_per_event, 1));
    split_by_work = split_carries_less(s, q, split, parts, charge, gates.shared_work_eighths);
    shared = !split_by_work &&
             !parts_of_times_do_better(heads, n, s, q, chosen ? split : 2, gates.chain_bound,
                                       gates.largest_part_eighths);
  }
  if (!shared) parts = chosen || split_by_work ? split : std::min<size_t>(split, 2);
  // The threads of a shared store each take lists of ranges: as many as the memory holds.
  while (shared && parts > 1 &&
         shared_sweep_bytes(n, events, parts, plan.sharing) > plan.spare_beside_threads()) {
    --parts;
  }
  shared = shared && parts > 1;
  plan.sweep_threads = parts;
  plan.sweep = shared ? SweepWay::kSharedStore
                      : parts > 1 ? SweepWay::kPartsOfTimes : SweepWay::kOneThread;
}

const char* sweep_way_name(SweepWay way) {
  switch (way) {
    case SweepWay::kOneThread:
      return "one thread";
    case SweepWay::kPartsOfTimes:
      return "split by time";
    case SweepWay::kSharedStore:
      return "shared store";
  }
  return "?";
}

}  // namespace pathclear
