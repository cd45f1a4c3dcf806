// The pipeline from an input to its answers: reading and checking, the tree layout, filing
// by time and the sweep, and how many threads each stage gets.
#ifndef PATHCLEAR_SOLVE_H_
#define PATHCLEAR_SOLVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"

namespace pathclear {

// The most threads solve() uses when left to choose.
inline constexpr int kDefaultThreads = 2;

// Reads a whole input from the file descriptor `in_fd` (named `name` in messages, "-" for
// standard input) and returns one answer per query in input order: 1 for "YES", 0 for "NO".
// Reads in blocks until the last counted query; what follows it is not read.
// `threads` is how many threads the work is shared among, each part of the sweep with its
// own store; 0 lets solve() choose (at most kDefaultThreads, and only on inputs past the
// gates' overlap_from and split_from). Either way the sweep has no more parts than one per
// gates.part_events events, and the updates and the queries are filed on a thread each
// only from gates.file_apart_from events on. The answers depend neither on `threads` nor on
// `gates`.
// Throws Failure with status 1 when the input is malformed, and with status 2 on a read error.
std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads = 0,
                           const SizeGates& gates = SizeGates{});

}  // namespace pathclear

#endif  // PATHCLEAR_SOLVE_H_
