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

// What a run needs at least: its tables at the stage that holds the most, on one thread,
// for a tree of n nodes with b updates and c queries (each >= 0), and --explain's tables
// too when `explain`. A run on one thread never holds less at its peak, so a room smaller
// than this cannot hold the run.
size_t least_run_bytes(int64_t n, int64_t b, int64_t c, bool explain);

// What the sweep holds beside its stores, for a tree of n nodes with `sorted` events sorted
// by time (updates and queries) and c queries: the events, the chain steps and the answers.
size_t sweep_table_bytes(int64_t n, int64_t sorted, int64_t c);

// What each thread beyond the first adds, at most: its stack, its chunk of the file, what it
// hands on, and, under an address-space limit, the space the C library's allocator reserves
// for a thread that allocates (64 MiB on 64-bit systems).
size_t thread_bytes(const MemoryRoom& room, size_t chunk_bytes);

// "123 MiB": a count of bytes as a user reads it, rounded up to whole MiB.
std::string mebibytes(size_t bytes);

}  // namespace pathclear

#endif  // PATHCLEAR_MEMORY_BUDGET_H_
