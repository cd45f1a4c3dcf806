// The plan of a run: thread counts never above the CPUs, and the sweep's way by its rules.
#include "engine/run_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/shared_sweep.h"
#include "engine/store.h"

namespace pathclear {
namespace {

// `count` events, one at each time from 1, on positions 1 and 2, each with the value of its
// time, or, for raises that last to the end, `value`.
Filed one_per_time(int32_t count, int32_t value = 0) {
  Filed filed;
  filed.start.push_back(0);
  for (int32_t t = 1; t <= count; ++t) {
    filed.events.push_back({1, 2, value > 0 ? value : t});
    filed.times.push_back(t);
    filed.start.push_back(static_cast<uint32_t>(t));
  }
  return filed;
}

struct Asked {
  int threads;             // the caller's count, 0 to leave the choice
  size_t cpus;             // CPUs the process may run on
  size_t threads_allowed;  // expected threads allowed
  bool beside_small;       // expected: layout beside reading on a small tree
  bool beside_large;       // and on a large one
};

// Every phase's threads within the CPUs, and the layout beside the reading only when two
// threads may run, on a large tree, whether they were asked for or left to choose.
TEST(RunPlan, ThreadsNeverAboveTheCpus) {
  const SizeGates gates;
  const Asked cases[] = {
      {0, 1, 1, false, false},  {0, 8, 8, false, true},   {64, 1, 1, false, false},
      {64, 2, 2, false, true},  {3, 8, 3, false, true},   {1, 8, 1, false, false},
      {2, 15, 2, false, true},
  };
  for (const Asked& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", cpus " + std::to_string(c.cpus));
    for (const bool large : {false, true}) {
      RunPlan plan = plan_run(c.threads, c.cpus, false, {}, gates);
      EXPECT_EQ(plan.threads_allowed, c.threads_allowed);
      plan_layout(plan, large ? gates.overlap_from : gates.overlap_from - 1);
      EXPECT_EQ(plan.beside, large ? c.beside_large : c.beside_small);
      EXPECT_GE(plan.beside_share(), 1u);
      EXPECT_LE(plan.beside_share() * (plan.beside ? 2 : 1), c.cpus);
      const Filed none = one_per_time(0);
      const Filed q = one_per_time(4 * static_cast<int32_t>(gates.split_from));
      plan_sweep(plan, 1 << 20, std::vector<int32_t>{1}, none, q);
      EXPECT_GE(plan.sweep_threads, 1u);
      EXPECT_LE(plan.sweep_threads, c.cpus);
      EXPECT_EQ(plan.sweep_threads == 1, plan.sweep == SweepWay::kOneThread);
    }
  }
}

// The sweep's way by the work: one thread for few events when left to choose, a shared
// store on a large bushy tree, parts of times (two when left to choose) for --explain, on a
// small tree, and where the longest chain is long and the parts' work is even.
TEST(RunPlan, SweepWayByTheWork) {
  const SizeGates gates;
  const Filed none = one_per_time(0);
  const Filed many = one_per_time(4 * static_cast<int32_t>(gates.split_from));
  const Filed few = one_per_time(static_cast<int32_t>(gates.split_from / 2));
  const Filed at_gate = one_per_time(static_cast<int32_t>(gates.split_from));
  // Raises at every time, lasting to the end or only for their own time.
  const Filed lasting = one_per_time(kLastTime - 1, kLastTime);
  const Filed brief = one_per_time(kLastTime - 1);
  const Filed below_gate = one_per_time(static_cast<int32_t>(gates.split_from - 1));
  const int32_t large = gates.shared_from;
  // A large tree of many short chains, and a path.
  std::vector<int32_t> bushy;
  for (int32_t head = 1; head <= large; head += 16) bushy.push_back(head);
  const std::vector<int32_t> path = {1};
  struct Case {
    const char* name;
    int threads;
    bool explain;
    int32_t n;
    const std::vector<int32_t>* heads;
    const Filed* q;
    const Filed* s;
    SweepWay way;
    size_t parts;
  };
  const Case cases[] = {
      {"few events, left to choose", 0, false, large, &bushy, &few, &none,
       SweepWay::kOneThread, 1},
      {"few events, asked for", 8, false, large, &bushy, &few, &lasting,
       SweepWay::kSharedStore, 8},
      {"events at the gate", 0, false, large, &bushy, &at_gate, &lasting,
       SweepWay::kSharedStore, 8},
      {"events below the gate", 0, false, large, &bushy, &below_gate, &none,
       SweepWay::kOneThread, 1},
      {"bushy tree, lasting raises", 0, false, large, &bushy, &brief, &lasting,
       SweepWay::kSharedStore, 8},
      {"bushy tree, brief raises", 0, false, large, &bushy, &many, &brief,
       SweepWay::kPartsOfTimes, 8},
      {"bushy tree, queries only", 0, false, large, &bushy, &many, &none,
       SweepWay::kPartsOfTimes, 8},
      {"explain", 0, true, large, &bushy, &many, &lasting, SweepWay::kPartsOfTimes, 2},
      {"explain, asked for", 8, true, large, &bushy, &many, &lasting,
       SweepWay::kPartsOfTimes, 8},
      {"small tree", 0, false, large - 1, &bushy, &many, &brief, SweepWay::kPartsOfTimes, 2},
      {"path, lasting raises", 0, false, large, &path, &many, &lasting,
       SweepWay::kPartsOfTimes, 2},
      {"one thread asked for", 1, false, large, &bushy, &many, &brief, SweepWay::kOneThread, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan = plan_run(c.threads, 8, c.explain, {}, gates);
    plan_sweep(plan, c.n, *c.heads, *c.s, *c.q);
    EXPECT_EQ(sweep_way_name(plan.sweep), std::string(sweep_way_name(c.way)));
    EXPECT_EQ(plan.sweep_threads, c.parts);
  }
}

// The load of the machine and the cgroup's quota count only when the threads are left to
// the plan, and then only on an input of load_from nodes and events or more: the threads
// are the CPUs the other work leaves idle within the quota, one at least, and never more
// than the memory held before. The plan tells which of them kept it to its threads.
TEST(RunPlan, ThreadsLeftToChooseKeepToTheIdleCpus) {
  const SizeGates gates;
  const auto big = static_cast<int32_t>(gates.load_from);
  const Header large{big, 1, 1};
  const Header small{big / 4, big / 4, big / 4 - 3};
  using B = ThreadsBound;
  struct Case {
    const char* name;
    int threads;                 // the caller's count, 0 to leave the choice
    Header header;
    std::optional<size_t> busy;   // what the plan is told of the load
    std::optional<size_t> quota;  // and of the cgroup's quota
    bool minds;                   // expected: the plan looks at the load
    size_t threads_allowed;       // expected threads allowed
    ThreadsBound bound;           // and what keeps them there
  };
  const std::optional<size_t> none;
  const Case cases[] = {
      {"quiet", 0, large, 0, none, true, 8, B::kCpus},
      {"one busy", 0, large, 1, none, true, 7, B::kLoad},
      {"all but one busy", 0, large, 7, none, true, 1, B::kLoad},
      {"every CPU busy", 0, large, 8, none, true, 1, B::kLoad},
      {"more busy than CPUs", 0, large, 40, none, true, 1, B::kLoad},
      {"load unknown", 0, large, none, none, true, 8, B::kCpus},
      {"a quota of 3 CPUs", 0, large, 0, 3, true, 3, B::kQuota},
      {"a quota of 5, 3 busy", 0, large, 3, 5, true, 5, B::kLoad},
      {"a quota of 5, 6 busy", 0, large, 6, 5, true, 2, B::kLoad},
      {"a quota of 4, 3 busy", 0, large, 3, 4, true, 4, B::kQuota},
      {"a quota of 8, every CPU idle", 0, large, 0, 8, true, 8, B::kCpus},
      {"a quota above the CPUs", 0, large, 2, 20, true, 6, B::kLoad},
      {"a quota, load unknown", 0, large, none, 1, true, 1, B::kQuota},
      {"small input", 0, small, 8, 1, false, 8, B::kCpus},
      {"threads asked for", 8, large, 8, 1, false, 8, B::kAsked},
      {"fewer asked for than CPUs", 3, large, 8, 1, false, 3, B::kAsked},
      {"more asked for than CPUs", 64, large, 8, 1, false, 8, B::kCpus},
      {"one thread asked for", 1, large, 0, none, false, 1, B::kAsked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan = plan_run(c.threads, 8, false, MemoryRoom{}, gates);
    plan_memory(plan, c.header);
    EXPECT_EQ(plan_minds_load(plan, c.header), c.minds);
    if (c.minds) plan_load(plan, c.busy, c.quota);
    EXPECT_EQ(plan.threads_allowed, c.threads_allowed);
    EXPECT_EQ(plan.load_looked_at, c.minds);
    EXPECT_EQ(threads_bound_name(threads_bound(plan)), std::string(threads_bound_name(c.bound)));
  }
  // Fewer threads than idle CPUs stay as few: the memory's cap holds, and is named, unless
  // the load or the quota leaves as few.
  const MemoryRoom capped{run_needs(big, 1, 1, false, false).most +
                              thread_bytes(gates.chunk_bytes),
                          MemoryRoom::Kind::kCgroup};
  struct Capped {
    const char* name;
    std::optional<size_t> busy;
    std::optional<size_t> quota;
    size_t threads_allowed;
    ThreadsBound bound;
  };
  const Capped capped_cases[] = {
      {"one busy", 1, none, 2, B::kMemory},
      {"six busy", 6, none, 2, B::kLoad},
      {"seven busy", 7, none, 1, B::kLoad},
      {"a quota of 1", 0, 1, 1, B::kQuota},
  };
  for (const Capped& c : capped_cases) {
    SCOPED_TRACE(std::string("memory for two threads, ") + c.name);
    RunPlan plan = plan_run(0, 8, false, capped, gates);
    plan_memory(plan, large);
    ASSERT_EQ(plan.threads_allowed, 2u);
    EXPECT_EQ(threads_bound_name(threads_bound(plan)), std::string("memory"));
    plan_load(plan, c.busy, c.quota);
    EXPECT_EQ(plan.threads_allowed, c.threads_allowed);
    EXPECT_EQ(threads_bound_name(threads_bound(plan)), std::string(threads_bound_name(c.bound)));
  }
}

// The threads and the parts of times the memory holds: the most the run takes on one thread
// comes first, then each thread beyond the first its share, then each part's store; a room
// that holds less than the run leaves one thread, and no bound leaves the CPUs' count.
TEST(RunPlan, ThreadsAndPartsKeepToTheRoom) {
  const SizeGates gates;
  const Header header{1 << 20, 1 << 20, 1 << 20};
  const RunNeeds needs = run_needs(header.n(), header.b, header.c, true, false);
  const size_t needed = needs.least;
  const size_t most = needs.most;
  ASSERT_GT(most, needed);
  const Filed none = one_per_time(0);
  const Filed many = one_per_time(4 * static_cast<int32_t>(gates.split_from));
  const std::vector<int32_t> path = {1};
  const size_t store = Store::bytes_for(header.n(), path, gates.plain_run);
  // The stores beyond the first fit in what the run needs at least beside the sweep's
  // tables and its first store.
  const size_t sweep_held = sweep_table_bytes(header.n(), static_cast<int64_t>(many.events.size()),
                                              static_cast<int64_t>(many.events.size())) +
                            store;
  const size_t by_share = std::min<size_t>(8, 1 + (needed - sweep_held) / store);
  ASSERT_GT(by_share, 1u);
  ASSERT_LT(by_share, 8u);
  const MemoryRoom unbounded;
  const size_t thread = thread_bytes(gates.chunk_bytes);
  // A thread of the pool reserves its stack, not the 64 MiB of an arena of the C library's.
  EXPECT_LT(thread, size_t{4} << 20);
  struct Case {
    const char* name;
    MemoryRoom room;
    size_t threads_allowed;  // threads allowed
    size_t parts;   // parts of times of --explain's sweep
  };
  const auto room = [](size_t bytes) { return MemoryRoom{bytes, MemoryRoom::Kind::kAddressSpace}; };
  const Case cases[] = {
      {"no bound", unbounded, 8, by_share},
      {"less than the run", room(needed / 2), 1, 1},
      {"the least of the run", room(needed), 1, 1},
      {"the most of the run and nothing more", room(most), 1, 1},
      {"two threads", room(most + thread), 2, 1},
      {"every thread, no store more", room(most + 7 * thread), 8, 1},
      {"every thread and a store", room(most + 7 * thread + store), 8, 2},
      {"every thread and two stores", room(most + 7 * thread + 2 * store), 8, 3},
      {"every thread and store", room(most + 7 * thread + 7 * store), 8, by_share},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan = plan_run(8, 8, true, c.room, gates);
    plan_memory(plan, header);
    EXPECT_EQ(plan.memory_needed, needed);
    EXPECT_EQ(plan.threads_allowed, c.threads_allowed);
    plan_sweep(plan, header.n(), path, none, many);
    EXPECT_EQ(plan.sweep_threads, c.parts);
  }
}

// The layout runs beside the reading only where the memory holds the events beside it and
// the threads, and a shared store takes only as many threads as the memory holds lists of
// ranges for: no fewer, no more.
TEST(RunPlan, BesideAndSharedStoreKeepToTheRoom) {
  const SizeGates gates;
  const Header header{1 << 20, 1 << 20, 1 << 20};
  const RunNeeds needs = run_needs(header.n(), header.b, header.c, false, false);
  const size_t threads = 7 * thread_bytes(gates.chunk_bytes);
  const auto plan_at = [&](size_t bytes) {
    RunPlan plan = plan_run(8, 8, false, {bytes, MemoryRoom::Kind::kAddressSpace}, gates);
    plan_memory(plan, header);
    EXPECT_EQ(plan.threads_allowed, 8u);
    plan_layout(plan, header.n());
    return plan;
  };
  EXPECT_FALSE(plan_at(needs.most + threads + needs.beside - 1).beside);
  EXPECT_TRUE(plan_at(needs.most + threads + needs.beside).beside);
  // A large bushy tree and lasting raises: a shared store, on as many threads as fit.
  std::vector<int32_t> bushy;
  for (int32_t head = 1; head <= header.n(); head += 16) bushy.push_back(head);
  const Filed queries = one_per_time(4 * static_cast<int32_t>(gates.split_from));
  const Filed lasting = one_per_time(kLastTime - 1, kLastTime);
  const size_t events = queries.events.size() + lasting.events.size();
  for (const size_t parts : {size_t{2}, size_t{5}, size_t{8}}) {
    SCOPED_TRACE(std::to_string(parts) + " threads' lists");
    const size_t lists =
        shared_sweep_bytes(header.n(), events, parts, shared_sweep_settings(gates));
    for (const size_t less : {size_t{0}, size_t{1}}) {
      RunPlan plan = plan_at(needs.most + threads + lists - less);
      plan_sweep(plan, header.n(), bushy, lasting, queries);
      if (less == 0) {
        EXPECT_EQ(plan.sweep, SweepWay::kSharedStore);
        EXPECT_EQ(plan.sweep_threads, parts);
      } else {
        EXPECT_LT(plan.sweep_threads, parts);
      }
    }
  }
}

// Each stage's settings carry the gates they are made from: a gate lost on the way would
// leave its stage's other way out of every test that opens the gates.
TEST(RunPlan, SettingsCarryEveryGate) {
  const SizeGates open = kAllGatesOpen;
  const SizeGates shut;
  const RunPlan plan = plan_run(0, 1, false, {}, open);
  const auto differs = [](const auto& a, const auto& b) { return a != b; };
  struct Carried {
    const char* gate;
    bool open_shut_differ;  // the gate opened differs from its default
    bool carried;           // the plan's setting is the opened gate
  };
  const Carried carried[] = {
      {"pieces_from", differs(open.pieces_from, shut.pieces_from),
       plan.layout.pieces_from == open.pieces_from},
      {"leaves_per_piece", differs(open.leaves_per_piece, shut.leaves_per_piece),
       plan.layout.leaves_per_piece == open.leaves_per_piece},
      {"cut_every", differs(open.cut_every, shut.cut_every),
       plan.layout.cut_every == open.cut_every},
      {"peel_round_least", differs(open.peel_round_least, shut.peel_round_least),
       plan.layout.peel_round_least == open.peel_round_least},
      {"placed_above_share", differs(open.placed_above_share, shut.placed_above_share),
       plan.layout.placed_above_share == open.placed_above_share},
      {"heads_slice_least", differs(open.heads_slice_least, shut.heads_slice_least),
       plan.layout.heads_slice_least == open.heads_slice_least},
      {"interleave_from", differs(open.interleave_from, shut.interleave_from),
       plan.layout.interleave_from == open.interleave_from},
      {"lanes", differs(open.lanes, shut.lanes), plan.layout.lanes == open.lanes},
      {"pieces_slice_least", differs(open.pieces_slice_least, shut.pieces_slice_least),
       plan.layout.pieces_slice_least == open.pieces_slice_least},
      {"sliced_children_most", differs(open.sliced_children_most, shut.sliced_children_most),
       plan.layout.sliced_children_most == open.sliced_children_most},
      {"peel_lanes", differs(open.peel_lanes, shut.peel_lanes),
       plan.layout.peel_lanes == open.peel_lanes},
      {"turn_lanes", differs(open.turn_lanes, shut.turn_lanes),
       plan.layout.turn_lanes == open.turn_lanes},
      {"subtree_bundle", differs(open.subtree_bundle, shut.subtree_bundle),
       plan.layout.subtree_bundle == open.subtree_bundle},
      {"leaves_held", differs(open.leaves_held, shut.leaves_held),
       plan.layout.leaves_held == open.leaves_held},
      {"pieces_rooted_from", differs(open.pieces_rooted_from, shut.pieces_rooted_from),
       plan.layout.pieces_rooted_from == open.pieces_rooted_from},
      {"chunked_from", differs(open.chunked_from, shut.chunked_from),
       plan.chunks.least_bytes == open.chunked_from},
      {"chunk_bytes", differs(open.chunk_bytes, shut.chunk_bytes),
       plan.chunks.chunk_bytes == open.chunk_bytes},
      {"most_chunks", differs(open.most_chunks, shut.most_chunks),
       plan.chunks.most_chunks == open.most_chunks},
      {"plain_run", differs(open.plain_run, shut.plain_run),
       plan.sweeping.plain_run == open.plain_run && plan.sharing.plain_run == open.plain_run &&
           plan.searching.plain_run == open.plain_run},
      {"carry_batch", differs(open.carry_batch, shut.carry_batch),
       plan.sweeping.carry_batch == open.carry_batch},
      {"store_bytes_per_event", differs(open.store_bytes_per_event, shut.store_bytes_per_event),
       plan.sweeping.store_bytes_per_event == open.store_bytes_per_event},
      {"shared_batch", differs(open.shared_batch, shut.shared_batch),
       plan.sharing.most_batch == open.shared_batch},
      {"nodes_per_batch_event", differs(open.nodes_per_batch_event, shut.nodes_per_batch_event),
       plan.sharing.nodes_per_batch_event == open.nodes_per_batch_event},
      {"least_batch", differs(open.least_batch, shut.least_batch),
       plan.sharing.least_batch == open.least_batch},
      {"most_batches", differs(open.most_batches, shut.most_batches),
       plan.sharing.most_batches == open.most_batches},
      {"first_batch", differs(open.first_batch, shut.first_batch),
       plan.sharing.first_batch == open.first_batch},
      {"least_range_budget", differs(open.least_range_budget, shut.least_range_budget),
       plan.sharing.least_range_budget == open.least_range_budget},
      {"scan_updates", differs(open.scan_updates, shut.scan_updates),
       plan.searching.scan_updates == open.scan_updates},
      {"block_bytes", differs(open.block_bytes, shut.block_bytes),
       plan.block_bytes == open.block_bytes},
  };
  for (const Carried& c : carried) {
    EXPECT_TRUE(c.open_shut_differ) << c.gate << " is not opened by kAllGatesOpen";
    EXPECT_TRUE(c.carried) << c.gate << " does not reach its stage";
  }
}

}  // namespace
}  // namespace pathclear
