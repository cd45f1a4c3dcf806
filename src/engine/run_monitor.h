// What a run tells whoever watches it as it goes: the phases it begins and ends, what the
// input held, what its plan chose, and counters of the work done, for a progress line or a
// report of the run. The stages call it; a run without a monitor has the no-op one.
#ifndef PATHCLEAR_RUN_MONITOR_H_
#define PATHCLEAR_RUN_MONITOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/input_warnings.h"
#include "engine/stop.h"

namespace pathclear {

// The phases of a run, in the order they first begin. Reading and layout may run in
// parallel, on two threads. The engine runs the first four; kOutput is its caller's
// writing of the answers.
enum class Phase { kReading, kLayout, kFiling, kSweep, kOutput };

// How many phases there are.
inline constexpr size_t kPhases = 5;

// What an input held, beyond its likely mistakes.
struct InputCounts {
  int64_t nodes = 0;         // nodes of the tree
  int64_t updates = 0;       // updates read
  int64_t updates_kept = 0;  // updates kept for the sweep: those that can block a query
  int64_t queries = 0;       // queries read
};

// What the plan of a run chose.
struct PlanChoices {
  size_t threads_allowed = 1;        // the most threads a phase may have
  std::string sweep = "one thread";  // the sweep's way
  size_t sweep_threads = 1;          // the threads planned for it (for parts of times, one
                                     // a part)
  size_t threads_started = 0;        // threads the run started beside its own
  size_t memory_needed = 0;          // bytes the run needs at least, by the plan's estimate
  size_t memory_room = 0;            // bytes the process may take, when bounded
  std::string memory_bound;          // which bound that is; empty when none is
  bool load_looked_at = false;       // the plan looked at the load and the quota
  std::optional<size_t> cpus_busy;   // CPUs other work kept busy when the plan looked;
                                     // nullopt when it did not
  std::optional<size_t> cpu_quota;   // the CPUs' worth of the cgroup's quota, when the plan
                                     // looked and found one
  size_t cpus = 1;                   // CPUs the process may run on
  std::string threads_bound = "CPUs";  // what keeps threads_allowed where it is, in the
                                       // words of threads_bound_name()
  size_t spill_waves = 0;              // waves of events read back from disk; 0 when the
                                       // events were kept in memory
  size_t spill_bytes = 0;              // bytes of events written to disk
};

// The watcher of a run. Each phase is begun and ended on one thread at a time; the threads
// of different phases may call side by side. Every call does nothing unless overridden.
class RunMonitor {
 public:
  virtual ~RunMonitor() = default;

  // `phase` begins now. Requires it not to be running.
  virtual void begin(Phase /*phase*/) {}
  // `phase` ends now, having run on `threads` threads (1 or more): those that did work in
  // it, rather than those it was given. Requires it to be running.
  virtual void end(Phase /*phase*/, size_t /*threads*/) {}

  // What the input held and its likely mistakes, once it has been read.
  virtual void count_input(const InputCounts& /*counts*/, const InputWarnings& /*warnings*/) {}
  // What the plan of the run chose, the last time for a plan made again.
  virtual void note_plan(const PlanChoices& /*plan*/) {}
  // How many threads the run started beside its own, when it has ended.
  virtual void note_threads_started(size_t /*threads*/) {}

  // Where the sweep adds up the times it has swept; null when nobody counts them, and then
  // the sweep counts nothing.
  virtual std::atomic<int64_t>* times_swept() { return nullptr; }
  // Where a reader that does not move the input's offset (the parse in chunks) adds up the
  // bytes it has parsed; null when nobody counts them.
  virtual std::atomic<int64_t>* bytes_parsed() { return nullptr; }

  // The stop that the run looks at between slices of work in its long phases, and polls on
  // the thread that made the run (see ThreadPool::stop_here()); null for none. Asked for
  // once, before the run's first phase; it must outlive the run.
  virtual RunStop* stop() { return nullptr; }
};

}  // namespace pathclear

#endif  // PATHCLEAR_RUN_MONITOR_H_
