// How many threads each phase of a run takes and which way the sweep goes, decided in one
// place from the CPUs the process may run on, the caller's choice and the input's size.
#ifndef PATHCLEAR_RUN_PLAN_H_
#define PATHCLEAR_RUN_PLAN_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/chunked_input.h"
#include "engine/common.h"
#include "engine/memory_budget.h"
#include "engine/observer.h"
#include "engine/shared_sweep.h"
#include "engine/sweep.h"
#include "engine/tasks.h"

namespace pathclear {

// The ways the sweep over times can go.
enum class SweepWay {
  kOneThread,     // one store, one thread
  kPartsOfTimes,  // parts of times side by side, each with a store of its own
  kSharedStore,   // threads sharing one store, each taking the ranges of its positions
};

// The plan of a run, made in four steps as what it depends on becomes known: before the
// input is read (plan_run), once the header is read (plan_memory, then plan_load), once the
// tree's size is known (plan_layout), and once the events are filed (plan_sweep).
//
// Invariants: every thread count is at least 1 and at most `cpus`; `threads_asked` is 0 or
// the caller's count; sweep_threads is 1 exactly when sweep is kOneThread.
struct RunPlan {
  SizeGates gates;        // the sizes every choice below is made by; each stage takes its
                          // group of them
  int threads_asked = 0;  // the caller's count; 0 leaves the choice to the plan
  bool explain = false;   // why each "NO" is "NO" is gathered too
  size_t cpus = 1;        // CPUs the process may run on
  size_t threads_allowed = 1;  // the most threads of a pass, and of the run: the parse of
                               // a file in chunks, the node records, the filing
  bool beside = false;    // the layout runs beside the reading of the events, and the
                          // filings of updates and of queries beside each other, each on
                          // half of `threads_allowed`
  bool spill = false;       // the events are kept on disk, read back in waves of spans
  size_t wave_events = 0;   // with `spill`: the events a wave takes at most
  bool spill_windows = false;  // with `spill`: a regular file's events are parsed in windows
                               // side by side, their memory in memory_most
  SweepWay sweep = SweepWay::kOneThread;  // the sweep's way
  size_t sweep_threads = 1;               // its threads (its parts, for parts of times)
  MemoryRoom room;                        // the memory the run may take
  bool tables_grow = false;               // the input's size is not known ahead (a pipe),
                                          // so its tables grow as they are read
  size_t memory_needed = 0;               // what the run needs at least, on one thread,
                                          // once the counts are known (0 before)
  size_t memory_most = 0;                 // what it takes at most on one thread (0 before)
  size_t beside_memory = 0;               // what running the layout beside the reading adds
  size_t thread_memory = 0;               // what each thread beyond the first adds
  bool load_looked_at = false;            // the plan looked at the load (plan_load())
  std::optional<size_t> cpus_busy;        // CPUs other work kept busy when the plan looked
                                          // (see plan_load()); nullopt when it did not
  std::optional<size_t> cpu_quota;        // the CPUs' worth of the cgroup's quota, when the
                                          // plan looked and found one

  // Into how many slices a pass over `items` goes on up to `threads` threads.
  size_t slices(size_t items, size_t threads) const {
    return slice_count(items, threads, gates.plan.slice_least);
  }

  // The memory the plan leaves beside the run on one thread, for more threads and stores:
  // all of it when unbounded.
  size_t spare_memory() const {
    if (room.kind == MemoryRoom::Kind::kNone) return MemoryRoom::kUnbounded;
    return room.bytes > memory_most ? room.bytes - memory_most : 0;
  }
  // What spare_memory() leaves beside the threads beyond the first (threads_allowed - 1).
  size_t spare_beside_threads() const {
    const size_t spare = spare_memory();
    if (spare == MemoryRoom::kUnbounded) return spare;
    const size_t threads = (threads_allowed - 1) * thread_memory;
    return spare > threads ? spare - threads : 0;
  }

  // Threads of each of the two stages that run beside each other (reading the events
  // beside the layout, the two filings); all of `threads_allowed` when nothing runs beside.
  size_t beside_threads() const {
    return beside ? std::max<size_t>(threads_allowed / 2, 1) : threads_allowed;
  }
  // Whether a regular file may be parsed in chunks: only when several threads may work,
  // and not for --explain, which needs where each update stands (the reader in order's).
  // Nor for a run that spills its events, which are read in order as they go to disk.
  bool may_parse_in_chunks() const { return threads_allowed > 1 && !explain && !spill; }
};

// The plan before the input is read: `threads` (0 to choose; kEveryCpu for every one of
// the `cpus`, within the cgroup's quota, which it then reads) capped at `cpus` (>= 1) and at
// kMostThreads, in the memory `room`, by the sizes of `gates`, which it keeps with the
// reader's block and chunk sizes at 1 at least.
RunPlan plan_run(int threads, size_t cpus, bool explain, const MemoryRoom& room = {},
                 const SizeGates& gates = SizeGates{});

// Once the header's counts are known: works out what the run needs on one thread (see
// run_needs(); plan.tables_grow says whether its tables grow as read), and caps the threads
// at as many as the room holds beside the most of that, each taking plan.thread_memory: one
// when even the run alone may not fit, which is left to find out, as an input's fault that
// shows first is reported as such. Every thread a run starts is counted here, before it
// starts, so that a run of several threads fits wherever a run on one thread does.
void plan_memory(RunPlan& plan, const Header& header);

// Whether the plan looks at the load of the machine before it keeps its threads for an
// input of the header's counts: when the threads are left to it, it has more than one, and
// the nodes and events come to gates.plan.load_from or more.
bool plan_minds_load(const RunPlan& plan, const Header& header);

// Keeps no more threads than the CPUs that other work leaves idle, `busy` of the plan's
// cpus being busy with it now (see cpus_busy_elsewhere()), nor more than the CPUs' worth of
// the cgroup's `quota` (nullopt: not known, or none), one at least. A thread that waits its
// turn for a CPU holds up every other at the next barrier, and a run of more threads than
// idle CPUs beside a busy machine is slower than one on one thread.
void plan_load(RunPlan& plan, std::optional<size_t> busy,
               std::optional<size_t> quota = std::nullopt);

// What keeps a run to the threads it has.
enum class ThreadsBound {
  kAsked,   // the caller's count
  kCpus,    // the CPUs the process may run on
  kMemory,  // the memory holds no more (plan_memory())
  kLoad,    // other work keeps the other CPUs busy (plan_load())
  kQuota,   // the cgroup's quota of CPU time (plan_load())
};

// Why `plan` keeps plan.threads_allowed threads, once plan_memory() and plan_load(), where
// the plan looks at the load, have been made: the least of the caller's count or the CPUs, the CPUs
// the load leaves idle and the quota, or the memory when it holds fewer. Where two come to
// the same count, the load goes before the quota, and both before the count and the CPUs.
ThreadsBound threads_bound(const RunPlan& plan);

// The words --stats uses for `bound`.
const char* threads_bound_name(ThreadsBound bound);

// Decides whether the layout of a tree of `n` nodes runs beside the reading of the events:
// when at least two threads may run, from gates.plan.overlap_from nodes on, and the memory holds
// plan.beside_memory beside the threads. (Beside, the layout runs on a thread of the pool,
// whose tables are all mappings: below the gate those cost more than running beside gains.)
void plan_layout(RunPlan& plan, int32_t n);

// Decides the sweep's way and parts from the filed events `s` and `q` on a tree of `n`
// positions whose chains begin at `heads`:
//  - one part per gates.plan.events_per_part events at most, and, left to choose, one
//    thread below gates.plan.split_from events;
//  - parts of times, each with a store of its own, as many as the memory holds stores for
//    (see most_stores() in run_plan.cc);
//  - unless, from gates.plan.shared_from nodes on, that is fewer than
//    gates.plan.parts_kept_eighths eighths of the parts a shared store could keep busy
//    (the parts wanted, but no more than the positions over the longest chain, as one
//    thread works each chain of a shared store): then threads that share one store, no
//    more than the memory holds their lists of ranges for (see shared_sweep_bytes()), one
//    at least;
//  - --explain always sweeps in parts of times.
void plan_sweep(RunPlan& plan, int32_t n, std::span<const int32_t> heads, const Filed& s,
                const Filed& q);

// The words --stats uses for `way`.
const char* sweep_way_name(SweepWay way);

}  // namespace pathclear

#endif  // PATHCLEAR_RUN_PLAN_H_
