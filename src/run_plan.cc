/*
 * Decides how many threads a run uses and how its sweep is divided, as the facts that bear on it
 * become known. The steps fill in one RunPlan in order: plan_run sets the ceiling `passes`,
 * plan_memory may lower it, and plan_layout and plan_sweep choose within it. Each step reads what
 * earlier ones stored, so calling them out of order would decide on unset fields.
 */
#include "run_plan.h"

#include <algorithm>

#include "store.h"

namespace pathclear {

namespace {

// Whether the sweep does better in `parts` parts of times than on a shared store: on a
// tree whose longest chain holds at least 1/chain_bound of its n positions, that chain's
// ranges all fall to one thread of the shared store, while parts of times split its work as
// well as any other's.
bool parts_of_times_do_better(const std::vector<int32_t>& heads, int32_t n, const Filed& s,
                              const Filed& q, size_t parts, int32_t chain_bound,
                              int32_t largest_part_eighths) {
  if (chain_bound <= 0 || parts < 2) return false;
  int32_t longest = 0;
  for (size_t k = 0; k < heads.size(); ++k) {
    const int32_t end = k + 1 < heads.size() ? heads[k + 1] : n + 1;
    longest = std::max(longest, end - heads[k]);
  }
  // With n = 1000 and chain_bound = 4, a longest chain of 250 goes on to the next test and one of
  // 249 stops here.
  if (static_cast<int64_t>(longest) * chain_bound < n) return false;
  const std::vector<int32_t> firsts = plan_parts(s, q, parts);
  const auto events = static_cast<int64_t>(s.events.size() + q.events.size());
  // The split must also be real and even enough: with 800 events and a bound of 5 eighths, a
  // largest part of 500 passes and 501 does not.
  return firsts.size() > 1 && largest_part(s, q, firsts) * 8 <= events * largest_part_eighths;
}

}  // namespace

RunPlan plan_run(int threads, size_t cpus, bool explain, const MemoryRoom& room) {
  RunPlan plan;
  plan.room = room;
  plan.threads_asked = std::max(threads, 0);
  plan.explain = explain;
  plan.cpus = std::max<size_t>(cpus, 1);
  plan.passes = threads > 0 ? std::min(idx(threads), plan.cpus) : plan.cpus;
  return plan;
}

void plan_memory(RunPlan& plan, const Header& header, size_t chunk_bytes) {
  plan.memory_needed = least_run_bytes(header.n(), header.b, header.c, plan.explain);
  plan.thread_memory = thread_bytes(plan.room, chunk_bytes);
  const size_t spare = plan.spare_memory();
  if (spare == MemoryRoom::kUnbounded) return;
  // The first thread is already in memory_needed, so spare memory pays only for further ones: room
  // for 2.5 threads gives 3 passes. The clamp relies on passes being at least 1, which plan_run
  // ensures.
  plan.passes = std::clamp<size_t>(1 + spare / plan.thread_memory, 1, plan.passes);
}

void plan_layout(RunPlan& plan, int32_t n, const SizeGates& gates) {
  plan.beside = plan.passes > 1 && (plan.threads_asked > 0 || n >= gates.overlap_from);
}

void plan_sweep(RunPlan& plan, int32_t n, const std::vector<int32_t>& heads, const Filed& s,
                const Filed& q, const SizeGates& gates) {
  const size_t events = s.events.size() + q.events.size();
  const bool chosen = plan.threads_asked > 0;
  const size_t wanted = chosen || events >= gates.split_from ? plan.passes : 1;
  // 2500 events at 1000 per part make 2 parts, if `wanted` allows them.
  size_t parts =
      std::clamp<size_t>(events / std::max<size_t>(gates.events_per_part, 1), 1, wanted);
  // Without a chosen thread count a split by time is capped at 2 parts below, so 2 is what the
  // shared store is compared with.
  const bool shared = parts > 1 && !plan.explain && n >= gates.shared_from &&
                      !parts_of_times_do_better(heads, n, s, q, chosen ? parts : 2,
                                                gates.chain_bound, gates.largest_part_eighths);
  if (!shared && !chosen) parts = std::min<size_t>(parts, 2);
  // Each part of times needs its own store. The first is counted in memory_needed; the others must
  // fit in what the extra threads leave: 60 MiB for stores of 25 MiB allows 3 parts.
  if (!shared && parts > 1 && plan.spare_memory() != MemoryRoom::kUnbounded) {
    const size_t threads_take = (plan.passes - 1) * plan.thread_memory;
    const size_t spare = plan.spare_memory();
    const size_t for_stores = spare > threads_take ? spare - threads_take : 0;
    const size_t store = std::max<size_t>(Store::bytes_for(n, heads, gates.plain_run), 1);
    parts = std::min(parts, 1 + for_stores / store);
  }
  plan.sweep_parts = parts;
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
