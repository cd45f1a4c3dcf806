// The search behind --explain's marks: for each query answered "NO", the update that gave
// its blocking edge its mark.
#ifndef PATHCLEAR_UPDATE_SEARCH_H_
#define PATHCLEAR_UPDATE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/explain.h"
#include "engine/filing.h"
#include "engine/size_gates.h"
#include "engine/table.h"
#include "engine/tree.h"

namespace pathclear {

// The search of find_updates(), in its steps: the blocked queries and the updates sorted by
// mark and value, then cut into sets of one mark, then into slices of about equal work, one
// per thread.
class UpdateSearch {
 public:
  UpdateSearch(Table<Explainer::Blocked>& blocked, const Tree& tree,
               std::span<const int32_t> heads, const Filed& s, int32_t plain_chain,
               const SearchGates& gates)
      : blocked_(blocked), tree_(tree), heads_(heads), s_(s), plain_chain_(plain_chain),
        gates_(gates) {}

  // Sorts the blocked queries by their edge's mark and the updates by value, and counts the
  // work, on up to `threads` threads. False when no query is blocked.
  bool gather(size_t threads);
  // Cuts the work into slices for `threads` threads; afterwards slices() tells how many.
  void plan_slices(size_t threads);
  size_t slices() const { return slice_starts_.size() - 1; }
  // Finds the updates of the sets of slice k.
  void search_slice(size_t k);
  // True when every blocked query has its update.
  bool all_found() const;

 private:
  // A blocked query, by the mark of its edge.
  struct Ask {
    int32_t mark;    // the blocking edge's mark
    uint32_t query;  // the query, from 0 in input order
  };
  // An update by value, those of one value in the sweep's order. Every update the sweep
  // keeps has a value of at least its time, so of 1 or more.
  struct Raise {
    int32_t val;    // the raise value
    uint32_t rank;  // its place in the sweep's order, an index into s.events
  };
  // One set per mark that blocks a query: the updates of that value and the queries it
  // blocks. The mark of an edge is the value of an update on it, so no set lacks updates.
  // Sets are found by walking asks and raises together, and not kept: there may be as
  // many as queries.
  struct MarkSet {
    size_t asks_from, asks_to;      // its queries, asks_[asks_from .. asks_to)
    size_t raises_from, raises_to;  // its updates, raises_[raises_from .. raises_to)
    size_t updates() const { return raises_to - raises_from; }
    size_t queries() const { return asks_to - asks_from; }
  };
  // Where a slice begins: at segment `segment` of the set whose queries begin at asks_[ask],
  // its updates looked for from raises_[raise] on.
  struct SliceStart {
    size_t ask, raise, segment;
  };

  // Where a stretch of the sets begins that count_work() and plan_slices() go over on a
  // thread of their own: its first query asks_[ask], its first update raises_[raise], and
  // the work of the sets before it.
  struct Stretch {
    size_t ask, raise, done;
  };

  // The set whose queries begin at asks_[a], its updates looked for from raises_[r] on.
  MarkSet set_at(size_t a, size_t r) const;
  // Cuts the sets into stretches_, one per thread at most, and adds up work_. Requires
  // asks_ and raises_ sorted.
  void count_work(size_t threads);
  // A set of few updates has them tried one by one, in the sweep's order.
  bool scanned(const MarkSet& set) const {
    return set.updates() <= idx(std::max(gates_.scan_updates, 0));
  }
  // The segments a set is cut into, each on a slice of its own.
  size_t segments_of(const MarkSet& set) const;
  // True when the path of `update` holds the edge kept at position p.
  bool holds(const P& update, int32_t p) const {
    const auto inside = [&](int32_t x) { return x >= p && x < p + subtree_size_[idx(p)]; };
    return inside(update.fr) != inside(update.to);
  }
  // Gives each query of a scanned set the first update, in the sweep's order, whose
  // path holds its edge.
  void scan(const MarkSet& set);

  // Lists, not vectors: the search runs on threads of a pool, which take nothing from the
  // heap (see ThreadPool).
  Table<Explainer::Blocked>& blocked_;
  const Tree& tree_;
  std::span<const int32_t> heads_;
  const Filed& s_;
  int32_t plain_chain_;       // the store's chains of at most this many positions keep plain marks
  const SearchGates& gates_;
  Table<Ask> asks_;
  Table<Raise> raises_;
  // A path holds the edge at position p when exactly one of its ends lies in p's subtree,
  // positions p .. p + subtree_size_[p] - 1 (a node comes before its subtree in the layout).
  Table<int32_t> subtree_size_;
  size_t work_ = 0;  // updates and queries of all sets
  List<Stretch> stretches_;  // then one past the last set
  size_t slice_count_ = 1;
  List<SliceStart> slice_starts_;
};

}  // namespace pathclear

#endif  // PATHCLEAR_UPDATE_SEARCH_H_
