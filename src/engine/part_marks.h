// The largest raise each edge gets from a set of updates alone: what a part of times hands
// on to the parts after it; and a part's events swept on a tree laid out once, from the
// marks the parts before it hand on.
#ifndef PATHCLEAR_PART_MARKS_H_
#define PATHCLEAR_PART_MARKS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/size_gates.h"
#include "engine/table.h"
#include "engine/tree.h"

namespace pathclear {

// The largest value of the `updates` whose path holds each of `edges`, one per edge in the
// order given; 0 for an edge none of them raises. Every update counts, whatever its time.
// Requires `tree` rooted and laid out (init() and mk_hld(), not keep_walk_only()) over the
// same edges, and the updates' nodes to lie in 1..n. Costs one raise per update on a store
// of the tree's size, and one read per edge.
std::vector<int32_t> largest_raises(const Tree& tree, std::span<const Edge> edges,
                                    std::span<const Update> updates);

// The position of each of `edges`, in the order given: that of its end farther from the
// root, where the layout keeps the edge. Requires `tree` rooted and laid out over the same
// edges (init() and mk_hld(), not keep_walk_only()).
Table<int32_t> edge_positions(const Tree& tree, std::span<const Edge> edges);

// largest_raises() above on a tree that may keep its walks only: `positions` gives each
// edge's position, as edge_positions() found them before keep_walk_only(). Requires `tree`
// laid out (init() and mk_hld()) and the updates' nodes to lie in 1..n.
std::vector<int32_t> largest_raises(const Tree& tree, std::span<const int32_t> positions,
                                    std::span<const Update> updates);

// The answers of a part of times on a tree laid out once: one per query of `queries`, in
// their order, 1 for "YES", as solve() answers them when, before every event, each
// position p carries the mark marks[p - 1] (0 or less for none) and the `updates` are then
// applied at their times, each time's before its queries. Requires `tree` laid out (init()
// and mk_hld(); keep_walk_only() may have run) with a null pool() or one that outlives the
// call and is owned by the calling thread, `heads` its chain_heads(), `marks` one entry per
// position, and every node within 1..n. `threads` is the most threads (0 lets the plan
// choose, as solve() does, by the CPUs, the memory and the load); the filing and the sweep
// in parts of times take them, never a shared store, which takes no carried marks. The
// answers depend neither on `threads` nor on `gates`. Leaves `marks` with the marks carried
// out: those carried in, raised by the updates. Fails with std::bad_alloc when memory runs
// short.
std::vector<uint8_t> sweep_from_marks(const Tree& tree, std::span<const int32_t> heads,
                                      std::span<const Update> updates,
                                      std::span<const Query> queries, Table<int32_t>& marks,
                                      int threads, const SizeGates& gates = SizeGates{});

}  // namespace pathclear

#endif  // PATHCLEAR_PART_MARKS_H_
