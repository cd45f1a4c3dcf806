// The largest raise each edge gets from a set of updates alone: what a part of times hands
// on to the parts after it; and a part's events swept on a tree laid out once, from the
// marks the parts before it hand on, or alone and then met with those marks.
#ifndef PATHCLEAR_PART_MARKS_H_
#define PATHCLEAR_PART_MARKS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common.h"
#include "engine/filing.h"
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


// A table of rows handed over as several tables: the rows of each, one after another.
using RowTables = std::span<const std::span<const int32_t>>;

// The rows of `tables` filed by time, as file_updates() and file_queries() file theirs:
// with a `width` of 4, updates (t w x y) that can block a query, as (first position, second
// position, value); with 3, queries (t x y) at the sweep's times, as (first position, second
// position, ordinal), the ordinals counting the rows of every table from 1, and with
// `only`, just those queries i + 1 with only[i] != 0 at times up to `until` (a query after
// the largest of some marks is one they cannot block). `position` gives each node's
// position.
// Each row is read twice, its time (and value) to count it, then whole, and only that
// second read is kept: nullopt when a node of it lies outside 1..n, or when the two reads
// differ (another thread wrote to the rows meanwhile). What is filed always has its nodes
// in range. Requires width 3 or 4, every table to hold whole rows, fewer than 2^31 rows,
// n >= 1 and `only`, when given, to hold an entry per row.
std::optional<Filed> file_rows(RowTables tables, size_t width, std::span<const int32_t> position,
                               int32_t n, const uint8_t* only = nullptr,
                               int32_t until = kLastTime);

// A part's events swept alone, as if no update came before them: returns one answer per
// query ordinal - 1 of `queries` (1 for "YES", "NO" for one outside the sweep's times) and
// leaves `raised` with one entry per position, the largest raise of `s` on it (0 for none).
// Those answers met with the marks of the parts before (meet_marks()) are
// sweep_from_marks()'s, and `raised` is what largest_raises() finds. Requires what
// sweep_from_marks() requires of `tree`, `heads` and `threads`, and `s` and `q` filed on the
// tree's positions. On one thread of the sweep (as the plan of the run chooses, by the
// threads, the memory and the load), one store goes over every time; on several, the sweep
// runs in parts of times, each part's queries answered again against the raises of the
// parts before it. Neither the answers nor `raised` depend on `threads` or `gates`. Fails
// with std::bad_alloc when memory runs short.
std::vector<uint8_t> sweep_alone(const Tree& tree, std::span<const int32_t> heads,
                                 const Filed& s, const Filed& q, size_t queries,
                                 Table<int32_t>& raised, int threads,
                                 const SizeGates& gates = SizeGates{});

// Meets a part's queries with the marks carried into it: sets answers[ordinal - 1] to 0 for
// each query of `q` (filed on the tree's positions) whose path holds a mark of `marks` at
// least its time, and leaves the others. `marks` holds one mark per position, 0 or less for
// none. Given the queries a part's sweep alone left "YES", it turns that sweep's answers
// into those of the part swept from the marks. Requires `tree` laid out (init() and
// mk_hld(); keep_walk_only() may have run), `heads` its chain_heads(), every ordinal of `q`
// within `answers`. With no queries it does nothing, not even make a store of the marks.
// Fails with std::bad_alloc when memory runs short.
void meet_marks(const Tree& tree, std::span<const int32_t> heads, const Filed& q,
                std::span<const int32_t> marks, std::span<uint8_t> answers,
                const SizeGates& gates = SizeGates{});

}  // namespace pathclear

#endif  // PATHCLEAR_PART_MARKS_H_
