// The pipeline from an input to its answers: reading and checking, the tree layout, filing
// by time and the sweep, and how many threads each stage gets.
#ifndef PATHCLEAR_SOLVE_H_
#define PATHCLEAR_SOLVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"

namespace pathclear {

// How much memory the parts of a sweep beyond the first may add when solve() chooses how
// many there are, in thousandths of what the sweep holds with one part: a half, so that the
// sweep holds at most one and a half times what it needs on one thread.
inline constexpr size_t kExtraPartsPerMille = 500;

// How many parts solve() cuts a sweep into when left to choose: one per CPU of `cpus`, as
// long as the stores of the parts beyond the first, `store_bytes` each, add at most
// kExtraPartsPerMille of `one_part_bytes` (what the sweep holds with one part: its events,
// chain steps, answers and store) and at most half of `free_bytes`, the memory the system
// has to give (0 when not known); at least one.
size_t default_sweep_parts(size_t cpus, size_t store_bytes, size_t one_part_bytes,
                           size_t free_bytes);

// Reads a whole input from the file descriptor `in_fd` (named `name` in messages, "-" for
// standard input) and returns one answer per query in input order: 1 for "YES", 0 for "NO".
// Reads in blocks until the last counted query; what follows it is not read.
// `threads` is how many threads the work is shared among, each part of the sweep with its
// own store; 0 lets solve() choose: two for the layout beside the reading of the events
// past the gates' overlap_from, default_sweep_parts() past split_from, and every CPU the
// process may run on for parsing a regular file past chunked_from and for the node records
// and the filing past share_from. The answers depend neither on it nor on `gates`.
// Throws Failure with status 1 when the input is malformed, and with status 2 on a read error.
std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads = 0,
                           const SizeGates& gates = SizeGates{});

}  // namespace pathclear

#endif  // PATHCLEAR_SOLVE_H_
