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
      plan_layout(plan, large ? gates.plan.overlap_from : gates.plan.overlap_from - 1);
      EXPECT_EQ(plan.beside, large ? c.beside_large : c.beside_small);
      EXPECT_GE(plan.beside_threads(), 1u);
      EXPECT_LE(plan.beside_threads() * (plan.beside ? 2 : 1), c.cpus);
      const Filed none = one_per_time(0);
      const Filed q = one_per_time(4 * static_cast<int32_t>(gates.plan.split_from));
      plan_sweep(plan, 1 << 20, std::vector<int32_t>{1}, none, q);
      EXPECT_GE(plan.sweep_threads, 1u);
      EXPECT_LE(plan.sweep_threads, c.cpus);
      EXPECT_EQ(plan.sweep_threads == 1, plan.sweep == SweepWay::kOneThread);
    }
  }
}

// The sweep's way by the work and the memory: one thread for few events when left to
// choose; else parts of times, as many as the memory holds stores for, unless on a large
// tree that is fewer than parts_kept_eighths of the parts wanted that a shared store could
// keep busy: a shared store then, but never for --explain.
TEST(RunPlan, SweepWayByTheWork) {
  const SizeGates gates;
  const Filed none = one_per_time(0);
  const Filed many = one_per_time(4 * static_cast<int32_t>(gates.plan.split_from));
  const Filed few = one_per_time(static_cast<int32_t>(gates.plan.split_from / 2));
  const Filed at_gate = one_per_time(static_cast<int32_t>(gates.plan.split_from));
  const Filed lasting = one_per_time(kLastTime - 1, kLastTime);
  const Filed below_gate = one_per_time(static_cast<int32_t>(gates.plan.split_from - 1));
  const int32_t large = gates.plan.shared_from;
  // A large tree of many short chains, and a path.
  std::vector<int32_t> bushy;
  for (int32_t head = 1; head <= large; head += 16) bushy.push_back(head);
  const std::vector<int32_t> path = {1};
  // A chain of half the positions, then short ones; and chains of an eighth each.
  std::vector<int32_t> spine = {1};
  for (int32_t head = large / 2 + 1; head <= large; head += 2) spine.push_back(head);
  std::vector<int32_t> eighths;
  for (int32_t head = 1; head <= large; head += large / 8) eighths.push_back(head);
  constexpr size_t kAll = 100;  // stores beyond the first that the memory holds
  struct Case {
    const char* name;
    int threads;
    bool explain;
    int32_t n;
    const std::vector<int32_t>* heads;
    const Filed* q;
    const Filed* s;
    size_t stores_beyond;  // stores beyond the first that gates.plan.parts_memory holds
    SweepWay way;
    size_t parts;
  };
  // Of 8 parts wanted, 6 (6 eighths) keep parts of times.
  const Case cases[] = {
      {"few events, left to choose", 0, false, large, &bushy, &few, &none, kAll,
       SweepWay::kOneThread, 1},
      {"few events, asked for", 8, false, large, &bushy, &few, &lasting, kAll,
       SweepWay::kPartsOfTimes, 8},
      {"events at the gate", 0, false, large, &bushy, &at_gate, &lasting, kAll,
       SweepWay::kPartsOfTimes, 8},
      {"events below the gate", 0, false, large, &bushy, &below_gate, &none, kAll,
       SweepWay::kOneThread, 1},
      {"stores for six parts", 0, false, large, &bushy, &many, &lasting, 5,
       SweepWay::kPartsOfTimes, 6},
      {"stores for five parts", 0, false, large, &bushy, &many, &lasting, 4,
       SweepWay::kSharedStore, 8},
      // A shared store works each chain on one thread: on a path it would keep one busy,
      // on a tree whose longest chain is half its positions, two.
      {"a path, stores for five", 0, false, large, &path, &many, &lasting, 4,
       SweepWay::kPartsOfTimes, 5},
      {"a path, no store beyond the first", 0, false, large, &path, &many, &lasting, 0,
       SweepWay::kOneThread, 1},
      {"a half-length chain, stores for two", 0, false, large, &spine, &many, &lasting, 1,
       SweepWay::kPartsOfTimes, 2},
      {"a half-length chain, no store beyond", 0, false, large, &spine, &many, &lasting, 0,
       SweepWay::kSharedStore, 8},
      {"chains of an eighth, stores for six", 0, false, large, &eighths, &many, &lasting, 5,
       SweepWay::kPartsOfTimes, 6},
      {"chains of an eighth, stores for five", 0, false, large, &eighths, &many, &lasting, 4,
       SweepWay::kSharedStore, 8},
      {"no store beyond the first", 0, false, large, &bushy, &many, &none, 0,
       SweepWay::kSharedStore, 8},
      {"explain", 0, true, large, &bushy, &many, &lasting, 2, SweepWay::kPartsOfTimes, 3},
      {"explain, no store beyond", 8, true, large, &bushy, &many, &lasting, 0,
       SweepWay::kOneThread, 1},
      {"small tree", 0, false, large - 1, &bushy, &many, &lasting, 2, SweepWay::kPartsOfTimes,
       3},
      {"one thread asked for", 1, false, large, &bushy, &many, &lasting, kAll,
       SweepWay::kOneThread, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SizeGates sized = gates;
    sized.plan.parts_memory = c.stores_beyond * Store::bytes_for(c.n, *c.heads, gates.sweep.plain_chain);
    RunPlan plan = plan_run(c.threads, 8, c.explain, {}, sized);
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
  const auto big = static_cast<int32_t>(gates.plan.load_from);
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
                              thread_bytes(gates.reading.chunk_bytes),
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
  SizeGates gates;
  const Header header{1 << 20, 1 << 20, 1 << 20};
  const RunNeeds needs = run_needs(header.n(), header.b, header.c, true, false);
  const size_t needed = needs.least;
  const size_t most = needs.most;
  ASSERT_GT(most, needed);
  const Filed none = one_per_time(0);
  const Filed many = one_per_time(4 * static_cast<int32_t>(gates.plan.split_from));
  const std::vector<int32_t> path = {1};
  const size_t store = Store::bytes_for(header.n(), path, gates.sweep.plain_chain);
  // The stores beyond the first take what the run needs at least (gates.plan.parts_memory
  // when that is more).
  gates.plan.parts_memory = 0;
  const size_t by_share = 1 + needed / store;
  ASSERT_GT(by_share, 2u);
  ASSERT_LT(by_share, 8u);
  const MemoryRoom unbounded;
  const size_t thread = thread_bytes(gates.reading.chunk_bytes);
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
  SizeGates gates;
  gates.plan.parts_kept_eighths = 9;  // a shared store however many stores the memory holds
  const Header header{1 << 20, 1 << 20, 1 << 20};
  const RunNeeds needs = run_needs(header.n(), header.b, header.c, false, false);
  const size_t threads = 7 * thread_bytes(gates.reading.chunk_bytes);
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
  const Filed queries = one_per_time(4 * static_cast<int32_t>(gates.plan.split_from));
  const Filed lasting = one_per_time(kLastTime - 1, kLastTime);
  const size_t events = queries.events.size() + lasting.events.size();
  for (const size_t parts : {size_t{2}, size_t{5}, size_t{8}}) {
    SCOPED_TRACE(std::to_string(parts) + " threads' lists");
    const size_t lists =
        shared_sweep_bytes(header.n(), events, parts, gates.shared);
    for (const size_t less : {size_t{0}, size_t{1}}) {
      RunPlan plan = plan_at(needs.most + threads + lists - less);
      plan_sweep(plan, header.n(), bushy, lasting, queries);
      if (less == 0) {
        EXPECT_EQ(plan.sweep, SweepWay::kSharedStore);
        EXPECT_EQ(plan.sweep_threads, parts);
      } else if (plan.sweep == SweepWay::kSharedStore) {
        EXPECT_LT(plan.sweep_threads, parts);
      } else {
        // Parts of times instead, as many as the memory holds stores for.
        const size_t store = Store::bytes_for(header.n(), bushy, gates.sweep.plain_chain);
        EXPECT_LE((plan.sweep_threads - 1) * store, lists - less);
      }
    }
  }
}

// kAllGatesOpen moves every gate a stage reads off its default: one left at its default
// would leave its stage's other method out of every test that opens the gates. (A few stay on
// purpose: subtrees_per_thread, spill_from and load_from, and the progress line's
// every_ms.)
TEST(RunPlan, AllGatesOpenMovesEveryGate) {
  const SizeGates& open = kAllGatesOpen;
  const SizeGates shut;
  const auto differs = [](const auto& a, const auto& b) { return a != b; };
  struct Moved {
    const char* gate;
    bool moved;  // the gate opened differs from its default
  };
  const Moved moved[] = {
      {"reading.block_bytes", differs(open.reading.block_bytes, shut.reading.block_bytes)},
      {"reading.chunked_from", differs(open.reading.chunked_from, shut.reading.chunked_from)},
      {"reading.chunk_bytes", differs(open.reading.chunk_bytes, shut.reading.chunk_bytes)},
      {"reading.most_chunks", differs(open.reading.most_chunks, shut.reading.most_chunks)},
      {"reading.window_bytes", differs(open.reading.window_bytes, shut.reading.window_bytes)},
      {"layout.pieces_from", differs(open.layout.pieces_from, shut.layout.pieces_from)},
      {"layout.leaves_per_piece",
       differs(open.layout.leaves_per_piece, shut.layout.leaves_per_piece)},
      {"layout.cut_every", differs(open.layout.cut_every, shut.layout.cut_every)},
      {"layout.peel_round_least",
       differs(open.layout.peel_round_least, shut.layout.peel_round_least)},
      {"layout.placed_above_one_in",
       differs(open.layout.placed_above_one_in, shut.layout.placed_above_one_in)},
      {"layout.heads_slice_least",
       differs(open.layout.heads_slice_least, shut.layout.heads_slice_least)},
      {"layout.interleave_from",
       differs(open.layout.interleave_from, shut.layout.interleave_from)},
      {"layout.lanes", differs(open.layout.lanes, shut.layout.lanes)},
      {"layout.pieces_slice_least",
       differs(open.layout.pieces_slice_least, shut.layout.pieces_slice_least)},
      {"layout.sliced_children_most",
       differs(open.layout.sliced_children_most, shut.layout.sliced_children_most)},
      {"layout.peel_lanes", differs(open.layout.peel_lanes, shut.layout.peel_lanes)},
      {"layout.turn_lanes", differs(open.layout.turn_lanes, shut.layout.turn_lanes)},
      {"layout.subtree_bundle", differs(open.layout.subtree_bundle, shut.layout.subtree_bundle)},
      {"layout.leaves_held", differs(open.layout.leaves_held, shut.layout.leaves_held)},
      {"layout.pieces_rooted_from",
       differs(open.layout.pieces_rooted_from, shut.layout.pieces_rooted_from)},
      {"sweep.plain_chain", differs(open.sweep.plain_chain, shut.sweep.plain_chain)},
      {"sweep.carry_batch", differs(open.sweep.carry_batch, shut.sweep.carry_batch)},
      {"sweep.parts_at_once", differs(open.sweep.parts_at_once, shut.sweep.parts_at_once)},
      {"sweep.carry_slices_per_part",
       differs(open.sweep.carry_slices_per_part, shut.sweep.carry_slices_per_part)},
      {"sweep.carry_slice_least",
       differs(open.sweep.carry_slice_least, shut.sweep.carry_slice_least)},
      {"sweep.tell_swept_every",
       differs(open.sweep.tell_swept_every, shut.sweep.tell_swept_every)},
      {"shared.most_batch", differs(open.shared.most_batch, shut.shared.most_batch)},
      {"shared.nodes_per_batch_event",
       differs(open.shared.nodes_per_batch_event, shut.shared.nodes_per_batch_event)},
      {"shared.least_batch", differs(open.shared.least_batch, shut.shared.least_batch)},
      {"shared.most_batches", differs(open.shared.most_batches, shut.shared.most_batches)},
      {"shared.first_batch", differs(open.shared.first_batch, shut.shared.first_batch)},
      {"shared.least_range_budget",
       differs(open.shared.least_range_budget, shut.shared.least_range_budget)},
      {"shared.most_regions", differs(open.shared.most_regions, shut.shared.most_regions)},
      {"shared.look_ahead", differs(open.shared.look_ahead, shut.shared.look_ahead)},
      {"search.scan_updates", differs(open.search.scan_updates, shut.search.scan_updates)},
      {"search.look_ahead", differs(open.search.look_ahead, shut.search.look_ahead)},
      {"search.sort_slice_least",
       differs(open.search.sort_slice_least, shut.search.sort_slice_least)},
      {"search.lines_per_buffer",
       differs(open.search.lines_per_buffer, shut.search.lines_per_buffer)},
      {"plan.overlap_from", differs(open.plan.overlap_from, shut.plan.overlap_from)},
      {"plan.beside_chunks_from",
       differs(open.plan.beside_chunks_from, shut.plan.beside_chunks_from)},
      {"plan.slice_least", differs(open.plan.slice_least, shut.plan.slice_least)},
      {"plan.split_from", differs(open.plan.split_from, shut.plan.split_from)},
      {"plan.events_per_part", differs(open.plan.events_per_part, shut.plan.events_per_part)},
      {"plan.shared_from", differs(open.plan.shared_from, shut.plan.shared_from)},
      {"plan.parts_kept_eighths",
       differs(open.plan.parts_kept_eighths, shut.plan.parts_kept_eighths)},
      {"plan.parts_memory", differs(open.plan.parts_memory, shut.plan.parts_memory)},
      {"plan.spill_spans", differs(open.plan.spill_spans, shut.plan.spill_spans)},
      {"plan.spill_block", differs(open.plan.spill_block, shut.plan.spill_block)},
      {"plan.wave_events", differs(open.plan.wave_events, shut.plan.wave_events)},
      {"pool.look_before_sleep_us",
       differs(open.pool.look_before_sleep_us, shut.pool.look_before_sleep_us)},
      {"progress.after_ms", differs(open.progress.after_ms, shut.progress.after_ms)},
  };
  for (const Moved& m : moved) {
    EXPECT_TRUE(m.moved) << m.gate << " is not opened by kAllGatesOpen";
  }
}

}  // namespace
}  // namespace pathclear
