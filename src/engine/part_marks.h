// The largest raise each edge gets from a set of updates alone: what a part of times hands
// on to the parts after it.
#ifndef PATHCLEAR_PART_MARKS_H_
#define PATHCLEAR_PART_MARKS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/tree.h"

namespace pathclear {

// The largest value of the `updates` whose path holds each of `edges`, one per edge in the
// order given; 0 for an edge none of them raises. Every update counts, whatever its time.
// Requires `tree` rooted and laid out (init() and mk_hld(), not keep_walk_only()) over the
// same edges, and the updates' nodes to lie in 1..n. Costs one raise per update on a store
// of the tree's size, and one read per edge.
std::vector<int32_t> largest_raises(const Tree& tree, std::span<const Edge> edges,
                                    std::span<const Update> updates);

}  // namespace pathclear

#endif  // PATHCLEAR_PART_MARKS_H_
