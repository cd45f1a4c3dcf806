// Types, constants and small helpers shared by every room of the program.
#ifndef PATHCLEAR_COMMON_H_
#define PATHCLEAR_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/fault.h"
#include "engine/size_gates.h"

namespace pathclear {

// The sweep visits exactly these times; events at other times are kept but never reached.
inline constexpr int32_t kFirstTime = 1;
inline constexpr int32_t kLastTime = 100000;

// True when an event at time t is reached by the sweep.
inline bool in_sweep(int32_t t) { return t >= kFirstTime && t <= kLastTime; }

// True for an update at time t raising to `value` that can block some query: one at a time
// of the sweep, with a value of at least its time. The others are read and skipped.
inline bool can_block(int32_t t, int32_t value) { return in_sweep(t) && value >= t; }

// A thread count that asks for every CPU the process may run on, within its cgroup's quota
// of CPU time and kMostThreads; the plan settles it (plan_run()).
inline constexpr int kEveryCpu = -1;

// A signed count or id as a table index. Requires i >= 0.
inline size_t idx(int64_t i) { return static_cast<size_t>(i); }

// Frees the memory of a table that is no longer needed (clearing it would keep its capacity).
template <class T, class Allocator>
void release(std::vector<T, Allocator>& table) {
  std::vector<T, Allocator>().swap(table);
}

// An undirected edge between two node ids.
struct Edge {
  int32_t x;  // one endpoint
  int32_t y;  // the other endpoint
};

// An event as filed for the sweep: an update or a query between two nodes, each given by
// its position in the tree's layout.
struct P {
  int32_t fr;   // position of the first node
  int32_t to;   // position of the second node
  int32_t val;  // an update's raise value; a query's 1-based ordinal in the input
};

}  // namespace pathclear

#endif  // PATHCLEAR_COMMON_H_
