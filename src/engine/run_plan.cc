#include "engine/run_plan.h"

#include <algorithm>
#include <limits>

#include "engine/cpu_load.h"
#include "engine/spill.h"
#include "engine/shared_sweep.h"
#include "engine/store.h"
#include "engine/window_input.h"
#include "pathclear/pathclear.h"

namespace pathclear {

namespace {

// The most parts of times, each with a store of `store` bytes, the memory holds beside the
// run and its threads (see plan_memory()), and whose stores beyond the first take at most
// gates.plan.parts_memory bytes, or what the run needs at least when that is more. At least 1.
size_t most_stores(const RunPlan& plan, size_t store) {
  const size_t allowed = std::max(plan.gates.plan.parts_memory, plan.memory_needed);
  size_t extra = allowed / store;
  if (plan.spare_memory() != MemoryRoom::kUnbounded) {
    extra = std::min(extra, plan.spare_beside_threads() / store);
  }
  return extra >= plan.threads_allowed ? plan.threads_allowed : 1 + extra;
}

// The threads a shared store over `n` positions whose chains begin at `heads` can keep
// busy: one thread works all of a chain, so a chain of a fraction f of the positions leaves
// it worth about 1 / f threads. On a path that is one: its single chain is all the work,
// and the shared store is slower than one thread.
size_t shared_store_threads(int32_t n, std::span<const int32_t> heads) {
  int32_t longest = 1;
  for (size_t k = 0; k < heads.size(); ++k) {
    const int32_t end = k + 1 < heads.size() ? heads[k + 1] : n + 1;
    longest = std::max(longest, end - heads[k]);
  }
  return std::max<size_t>(idx(n) / idx(longest), 1);
}

}  // namespace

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
  ReadingGates& reading = plan.gates.reading;  // the readers require each to be 1 at least
  reading.block_bytes = std::max<size_t>(reading.block_bytes, 1);
  reading.chunk_bytes = std::max<size_t>(reading.chunk_bytes, 1);
  reading.most_chunks = std::max<size_t>(reading.most_chunks, 1);
  reading.window_bytes = std::max<size_t>(reading.window_bytes, 1);
  plan.room = room;
  plan.threads_asked = std::max(threads, 0);
  plan.explain = explain;
  plan.cpus = std::max<size_t>(cpus, 1);
  plan.threads_allowed = threads > 0 ? std::min(idx(threads), plan.cpus) : plan.cpus;
  return plan;
}

namespace {

// Decides whether the events go to disk: when the room holds the tree and the answers but
// not the events, or from gates.plan.spill_from events on, but never for --explain, which
// needs them all. Then the run's needs are the tree's, with a wave of events, and a wave
// takes what half of the room left holds. Requires plan.memory_needed to be the whole run's.
void plan_spill(RunPlan& plan, const Header& header) {
  const PlanGates& gates = plan.gates.plan;
  const auto events = static_cast<size_t>(std::max(header.b, 0)) +
                      static_cast<size_t>(std::max(header.c, 0));
  const bool bounded = plan.room.kind != MemoryRoom::Kind::kNone;
  const bool too_large = bounded && plan.memory_needed > plan.room.bytes;
  if (plan.explain || events == 0 || (events < gates.spill_from && !too_large)) return;
  const RunNeeds tree = run_needs(header.n(), 0, 0, false, plan.tables_grow);
  // The answers, a byte a query, and the blocks the spans fill as they are read.
  const size_t beside_tree = static_cast<size_t>(std::max(header.c, 0)) +
                             2 * gates.spill_spans * std::max<size_t>(gates.spill_block, 1) *
                                 sizeof(SpilledQuery);
  const size_t fixed = tree.most + beside_tree;
  if (bounded && fixed >= plan.room.bytes) {
    // Not even the tree fits: the run fails, and says what it would need on disk.
    plan.memory_needed = std::min(plan.memory_needed, fixed);
    return;
  }
  // A wave holds its events as read back, as events, and filed by time, all at once.
  const size_t per_event =
      std::max((plan.memory_needed - std::min(plan.memory_needed, tree.least)) / events,
               sizeof(SpilledQuery) + sizeof(Query) + 2 * sizeof(P) + sizeof(int32_t));
  const size_t spare = bounded ? (plan.room.bytes - fixed) / 2 : MemoryRoom::kUnbounded;
  plan.spill = true;
  plan.wave_events = std::clamp<size_t>(spare / per_event, 1, gates.wave_events);
  plan.memory_needed = tree.least + beside_tree + std::min(plan.wave_events, events) * per_event;
  plan.memory_most = fixed + std::min(plan.wave_events, events) * per_event;
}

}  // namespace

void plan_memory(RunPlan& plan, const Header& header) {
  const RunNeeds needs =
      run_needs(header.n(), header.b, header.c, plan.explain, plan.tables_grow);
  plan.memory_needed = needs.least;
  plan.memory_most = needs.most;
  plan.beside_memory = needs.beside;
  plan.thread_memory = thread_bytes(plan.gates.reading.chunk_bytes);
  plan_spill(plan, header);
  // Several threads parse a regular file's spilled events in windows when the room holds a
  // window beside a thread more; else they are read in order, as on one thread.
  const size_t windows = EventWindows::bytes_needed(plan.gates.reading);
  if (plan.spill && !plan.tables_grow && plan.threads_allowed > 1 &&
      plan.spare_memory() >= windows + plan.thread_memory) {
    plan.spill_windows = true;
    plan.memory_most += windows;
  }
  const size_t spare = plan.spare_memory();
  if (spare == MemoryRoom::kUnbounded) return;
  plan.threads_allowed = std::clamp<size_t>(1 + spare / plan.thread_memory, 1, plan.threads_allowed);
}

bool plan_minds_load(const RunPlan& plan, const Header& header) {
  const int64_t counts = int64_t{header.n()} + std::max(header.b, 0) + std::max(header.c, 0);
  return plan.threads_asked == 0 && plan.threads_allowed > 1 &&
         static_cast<uint64_t>(counts) >= plan.gates.plan.load_from;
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
  const PlanGates& gates = plan.gates.plan;
  plan.beside = plan.threads_allowed > 1 && n >= gates.overlap_from &&
                plan.spare_beside_threads() >= plan.beside_memory;
}

void plan_sweep(RunPlan& plan, int32_t n, std::span<const int32_t> heads, const Filed& s,
                const Filed& q) {
  const PlanGates& gates = plan.gates.plan;
  const SweepGates& sweeping = plan.gates.sweep;
  const size_t events = s.events.size() + q.events.size();
  const bool chosen = plan.threads_asked > 0;
  const size_t wanted = chosen || events >= gates.split_from ? plan.threads_allowed : 1;
  size_t threads =
      std::clamp<size_t>(events / std::max<size_t>(gates.events_per_part, 1), 1, wanted);
  const size_t store = std::max<size_t>(Store::bytes_for(n, heads, sweeping.plain_chain), 1);
  const size_t split = std::min(threads, most_stores(plan, store));
  // A watch needs the marks of each time in one store, which parts of times give.
  bool shared = split * 8 < std::min(threads, shared_store_threads(n, heads)) *
                                gates.parts_kept_eighths &&
                !plan.explain && n >= gates.shared_from;
  // The threads of a shared store each take lists of ranges: as many as the memory holds.
  while (shared && threads > 1 &&
         shared_sweep_bytes(n, events, threads, plan.gates.shared) > plan.spare_beside_threads()) {
    --threads;
  }
  shared = shared && threads > 1;
  if (!shared) threads = split;
  plan.sweep_threads = threads;
  plan.sweep = shared ? SweepWay::kSharedStore
                      : threads > 1 ? SweepWay::kPartsOfTimes : SweepWay::kOneThread;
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
