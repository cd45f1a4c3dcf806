// Path raise and path maximum: a path between two positions walked as ranges of positions,
// one per chain it crosses, and the raises and reads of the mark store along it.
#ifndef PATHCLEAR_PATH_H_
#define PATHCLEAR_PATH_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/common.h"
#include "engine/store.h"
#include "engine/tree.h"

namespace pathclear {

// Calls on_range(lo, hi, head) for each range of positions that together hold exactly the
// edges of the path between the nodes at positions from and to, until on_range returns
// false.
// Every range lies within one chain, and `head` is the position of that chain's head.
// Returns false if it stopped early, true otherwise. Requires mk_hld() to have run.
template <class OnRange>
bool walk(const Tree& tree, int32_t from, int32_t to, OnRange&& on_range);

// Walks the paths between ends(i).first and ends(i).second (positions) for i in 0..count-1
// as walk() does, calling on_range(i, lo, hi, head), and calls finished(i, whole) once path
// i is done, `whole` false when on_range returned false for it. On a large tree several
// paths are walked at once, a range of each in turn, so that their reads from memory
// overlap; the ranges of different paths then come interleaved, in no fixed order, and
// warm(lo, hi, head) hears of each range a while before on_range gets it, to start loading
// what on_range will read.
template <class Ends, class OnRange, class Warm, class Finished>
void walk_all(const Tree& tree, size_t count, Ends&& ends, OnRange&& on_range, Warm&& warm,
              Finished&& finished);

// Starts loading the chain steps of both ends of `count` events, which a walk along their
// paths reads first; changes nothing. Always inlined, for the reason Store::prefetch is.
[[gnu::always_inline]] inline void prefetch_ends(const Tree& tree, const P* events,
                                                 size_t count) {
  for (size_t i = 0; i < count; ++i) {
    __builtin_prefetch(&tree.steps[static_cast<size_t>(events[i].fr)]);
    __builtin_prefetch(&tree.steps[static_cast<size_t>(events[i].to)]);
  }
}

// Once the chain steps of both ends are at hand, starts loading what `store` reads first
// for the range of each end's own chain, and the chain step the walk takes next from each
// end; changes nothing.
[[gnu::always_inline]] inline void prefetch_first_ranges(const Tree& tree, const Store& store,
                                                         const P* events, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (const int32_t end : {events[i].fr, events[i].to}) {
      const ChainStep step = tree.steps[static_cast<size_t>(end)];
      store.prefetch(step.top, step.top, end);
      __builtin_prefetch(&tree.steps[static_cast<size_t>(step.jump)]);
    }
  }
}

// The path operations below require `store` to be made with the tree's chain_heads().

// Raises the marks of the edges between node x and its ancestor anc to at least val.
// Requires anc to be x or an ancestor of x; f(x, x, val) changes nothing.
void f(const Tree& tree, Store& store, int32_t x, int32_t anc, int32_t val);

// The largest mark on the edges between node x and its ancestor anc; 0 when x is anc.
// Requires anc to be x or an ancestor of x.
int32_t g(const Tree& tree, const Store& store, int32_t x, int32_t anc);

// Raises the marks of every edge on the path between the nodes at positions `from` and `to`
// to at least val.
void raise_path(const Tree& tree, Store& store, int32_t from, int32_t to, int32_t val);

// True when every edge on the path between the nodes at positions `from` and `to` has a mark
// below t. Stops reading at the first range of the path that shows a mark of t or more.
bool path_below(const Tree& tree, const Store& store, int32_t from, int32_t to, int32_t t);

// raise_path() for each of `count` updates, given as (first position, second position,
// value); raises commute, so the order in which their ranges are applied does not matter.
void raise_paths(const Tree& tree, Store& store, const P* updates, size_t count);

// path_below() at time t for each of `count` queries, given as (first position, second
// position, ordinal): sets below[ordinal - 1] to 1 when the query's path is below t, to 0
// otherwise.
void answer_paths(const Tree& tree, const Store& store, const P* queries, size_t count,
                  int32_t t, uint8_t* below);

// One walk along a path in progress: the positions of its two ends and the range found
// last. Each call of advance() first applies the range found on the call before, then finds
// the next one and starts the reads it needs, so that a caller that keeps several walks going
// gives those reads time to arrive.
//
// A chain step the walk will read is only requested when it is found, and read on the next
// call: a load that misses the caches holds up every later instruction from finishing,
// whether they need it or not, while a request does not. The state is kept small, as a
// caller with several walks loads and stores it on every call: no range is waiting while
// lo_ > hi_ (before the first call), and the path is done once both ends are one position,
// where the last range leaves them.
class PathWalk {
 public:
  PathWalk() = default;
  PathWalk(const Tree& tree, int32_t from, int32_t to)
      : steps_(tree.steps.data()), from_(from), to_(to) {
    __builtin_prefetch(&steps_[static_cast<size_t>(from)]);
    __builtin_prefetch(&steps_[static_cast<size_t>(to)]);
  }

  // Hands the range found last time, if any, to on_range(lo, hi, head), finds the next range
  // and tells warm(lo, hi, head) about it. Returns true while a range is waiting; false once
  // the path is done, or on_range returned false (then cut() is true).
  template <class OnRange, class Warm>
  bool advance(OnRange&& on_range, Warm&& warm) {
    if (lo_ <= hi_ && !on_range(lo_, hi_, head_)) {
      cut_ = true;
      return false;
    }
    const ChainStep a = step(from_);  // the chain steps of both ends, requested before
    const ChainStep b = step(to_);
    if (a.top != b.top) {
      // The end with the larger position never has the common ancestor on its own chain
      // (that chain is numbered before any subtree hanging off it), so it is the one to climb.
      // Which end that is goes either way about as often, so a branch on it would be
      // mispredicted every other range; the choice is made with masks instead.
      const int32_t first = -static_cast<int32_t>(from_ > to_);  // all ones: from_ climbs
      const auto pick = [first](int32_t if_first, int32_t if_not) {
        return if_not ^ ((if_first ^ if_not) & first);
      };
      const int32_t top = pick(a.top, b.top);    // the climbing end's chain head
      const int32_t jump = pick(a.jump, b.jump);  // and where it goes from there
      const int32_t climbing = pick(from_, to_);  // that end's position
      const int32_t staying = pick(to_, from_);   // and the other's
      lo_ = top;
      hi_ = climbing;
      head_ = top;
      from_ = pick(jump, staying);
      to_ = pick(staying, jump);
      __builtin_prefetch(&steps_[static_cast<size_t>(jump)]);  // read on the next call
    } else {
      // Both ends share a chain now; the upper one is the common ancestor, whose own edge
      // is not on the path. Both ends move to it, which leaves nothing more to find.
      const int32_t upper = std::min(from_, to_);  // the common ancestor
      const int32_t lower = std::max(from_, to_);  // the other end
      if (upper == lower) return false;
      lo_ = upper + 1;
      hi_ = lower;
      head_ = a.top;
      from_ = upper;
      to_ = upper;
    }
    warm(lo_, hi_, head_);
    return true;
  }

  bool cut() const { return cut_; }  // on_range stopped the walk

 private:
  ChainStep step(int32_t pos) const { return steps_[static_cast<size_t>(pos)]; }

  const ChainStep* steps_ = nullptr;  // the tree's chain steps
  int32_t from_ = 0;                  // one end, by position
  int32_t to_ = 0;                    // the other end, by position
  int32_t lo_ = 1;                    // the range found and not yet applied: first position,
  int32_t hi_ = 0;                    // last position (none while lo_ > hi_),
  int32_t head_ = 0;                  // and its chain's head
  bool cut_ = false;                  // on_range returned false
};

template <class OnRange>
bool walk(const Tree& tree, int32_t from, int32_t to, OnRange&& on_range) {
  PathWalk path(tree, from, to);
  while (path.advance(on_range, [](int32_t, int32_t, int32_t) {})) {
  }
  return !path.cut();
}

template <class Ends, class OnRange, class Warm, class Finished>
void walk_all(const Tree& tree, size_t count, Ends&& ends, OnRange&& on_range, Warm&& warm,
              Finished&& finished) {
  // On a tree small enough for its tables to stay in the caches there are few misses to
  // overlap, and the walks are cheaper one after another.
  if (tree.size() < tree.settings().interleave_from || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      const auto [from, to] = ends(i);
      const auto on_range_of_i = [&](int32_t lo, int32_t hi, int32_t head) {
        return on_range(i, lo, hi, head);
      };
      PathWalk path(tree, from, to);
      while (path.advance(on_range_of_i, [](int32_t, int32_t, int32_t) {})) {
      }
      finished(i, !path.cut());
    }
    return;
  }
  // Each walk reads a chain step that depends on the one before it, a cache miss on a large
  // tree. Keeping a few walks in flight lets those misses overlap.
  std::array<PathWalk, kMaxLanes> walks;
  std::array<size_t, kMaxLanes> which{};
  const auto lanes = static_cast<size_t>(std::clamp(tree.settings().lanes, 1, kMaxLanes));
  size_t next = 0;
  size_t live = 0;
  const auto start = [&](size_t lane) {
    const auto [from, to] = ends(next);
    walks[lane] = PathWalk(tree, from, to);
    which[lane] = next++;
  };
  for (; live < lanes && next < count; ++live) start(live);
  while (live > 0) {
    for (size_t lane = 0; lane < live; ++lane) {
      const size_t i = which[lane];
      const bool more = walks[lane].advance(
          [&](int32_t lo, int32_t hi, int32_t head) { return on_range(i, lo, hi, head); }, warm);
      if (more) continue;
      finished(i, !walks[lane].cut());
      if (next < count) {
        start(lane);
      } else {
        // Move the last live walk into this lane and look at the lane again.
        --live;
        walks[lane] = walks[live];
        which[lane] = which[live];
        --lane;
      }
    }
  }
}

}  // namespace pathclear

#endif  // PATHCLEAR_PATH_H_
