// What memory a run may take, and what it needs: the budget the plan of a run keeps to.
#ifndef PATHCLEAR_MEMORY_BUDGET_H_
#define PATHCLEAR_MEMORY_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace pathclear {

// The memory the process may still take, found once when a run starts.
//
// Invariants: bytes == kUnbounded exactly when kind == Kind::kNone.
struct MemoryRoom {
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
  enum class Kind {
    kNone,          // no bound was found
    kAddressSpace,  // the address-space limit (ulimit -v), less what is mapped already
    kCgroup,        // the memory limit of the process's cgroup, less what it holds
    kAvailable,     // the memory the system says is available
  };
  size_t bytes = kUnbounded;  // what may still be taken
  Kind kind = Kind::kNone;    // which bound that is, the tightest of those found

  // A bound that a run must keep within, not only should: the system refuses memory past it.
  bool hard() const { return kind == Kind::kAddressSpace || kind == Kind::kCgroup; }
  // The bound's name for messages, e.g. "the address-space limit".
  const char* name() const;
};

// The room of this process now, from its address-space limit and what it has mapped, its
// cgroup's memory.max and memory.current, and /proc/meminfo's MemAvailable: the least.
MemoryRoom memory_room();

// What a run on one thread holds, by the plan's estimate, for a tree of n nodes with b
// updates and c queries (each >= 0), --explain's tables too when `explain`, and tables that
// grow as they are read when `grows` (input whose size is not known ahead, as a pipe's):
struct RunNeeds {
  size_t least = 0;   // at least: its tables at the stage that holds the most. A room
                      // smaller than this cannot hold the run.
  size_t most = 0;    // at most: `least`, with what tables grown as they are read hold
                      // beyond their entries, the trees of a store's long runs, and the
                      // smaller tables and buffers: what the plan keeps beside the threads
                      // and stores it counts on top.
  size_t beside = 0;  // what the layout beside the reading of the events adds at most (the
                      // events as they are read), or the filings of updates and queries
                      // beside each other
};
RunNeeds run_needs(int64_t n, int64_t b, int64_t c, bool explain, bool grows);

// What the sweep holds beside its stores, for a tree of n nodes with `sorted` events sorted
// by time (updates and queries) and c queries: the events, the chain steps and the answers.
size_t sweep_table_bytes(int64_t n, int64_t sorted, int64_t c);

// What each thread beyond the first adds, at most: the address space of its stack
// (ThreadPool::thread_bytes(), all a thread of the pool reserves: it takes no arena of the C
// library's), its chunk of the file and the one it may grow to (`chunk_bytes` each), and
// what a pass gives each thread to fill (the counts of a slice of events by time, a list
// of subtrees to place).
size_t thread_bytes(size_t chunk_bytes);

// "123 MiB": a count of bytes as a user reads it, rounded up to whole MiB.
std::string mebibytes(size_t bytes);

}  // namespace pathclear

#endif  // PATHCLEAR_MEMORY_BUDGET_H_
