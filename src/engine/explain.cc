#include "engine/explain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <optional>

#include "engine/path.h"
#include "engine/tasks.h"
#include "engine/update_search.h"

namespace pathclear {

namespace {

// A range of a path: positions lo..hi of the chain whose head is at position `head`.
struct ChainRange {
  int32_t lo;    // first position
  int32_t hi;    // last position
  int32_t head;  // the chain's head
};

// The most ranges one side of a path has: on the way up from a node, a heavy-light layout
// crosses at most log2(n) chains besides its own, and n < 2^31.
constexpr size_t kMaxRanges = 33;

// The smallest k in 0..last for which holds(k), where holds is false up to some k and true
// from there on, and holds(last) is true. Looks at k = 0, 1, 3, 7, ... first, so that a k
// near 0, the usual case, takes few looks; then halves the gap.
template <class Holds>
int32_t first_holding(int32_t last, Holds&& holds) {
  assert(last >= 0);
  int64_t below = -1;  // holds(below) is false, or below is -1
  int64_t probe = 0;
  while (probe < last && !holds(static_cast<int32_t>(probe))) {
    below = probe;
    probe = 2 * probe + 1;
  }
  int64_t above = std::min<int64_t>(probe, last);  // holds(above) is true
  while (above - below > 1) {
    const int64_t middle = below + (above - below) / 2;
    (holds(static_cast<int32_t>(middle)) ? above : below) = middle;
  }
  return static_cast<int32_t>(above);
}

}  // namespace

int32_t parent_position(const Tree& tree, int32_t p) {
  const ChainStep step = tree.steps[idx(p)];
  return step.top == p ? step.jump : p - 1;
}

void permute_in_place(Table<UpdateOrigin>& items, Table<uint32_t>& from) {
  assert(items.size() == from.size());
  const size_t n = from.size();
  // A place filled points to itself, which marks it done. The cycles of a random
  // permutation are few and one is long: followed one item after another, each step
  // waits for the load of the one before. So the cycles are cut at every stride-th place
  // into segments, each ending where the next cut is met, the item at each cut held aside
  // before any is moved, and kLanes segments are followed at once, their loads independent.
  // The cycles that no cut meets are followed after, one at a time.
  constexpr size_t kLanes = 8;
  constexpr size_t kMostCuts = 1024;
  const size_t stride = std::bit_floor(std::max<size_t>(n / (kMostCuts / 2), 1));
  const size_t cuts = (n + stride - 1) / stride;  // places 0, stride, 2 * stride, ...
  assert(cuts <= kMostCuts);
  std::array<UpdateOrigin, kMostCuts> held;
  for (size_t c = 0; c < cuts; ++c) held[c] = items[c * stride];
  const auto is_cut = [&](size_t place) { return (place & (stride - 1)) == 0; };
  // Each lane at place j, which gets the item at place k = from[j], requested already.
  struct Lane {
    size_t j, k;
  };
  std::array<Lane, kLanes> lanes{};
  size_t next_cut = 0;
  const auto begin = [&](Lane& lane) {  // the next segment, from a cut not yet in place
    for (; next_cut < cuts; ++next_cut) {
      const size_t place = next_cut * stride;
      if (from[place] == place) continue;
      ++next_cut;
      lane = {place, from[place]};
      __builtin_prefetch(&items[lane.k]);
      __builtin_prefetch(&from[lane.k]);
      return true;
    }
    return false;
  };
  size_t active = 0;
  for (; active < kLanes && begin(lanes[active]); ++active) {
  }
  while (active > 0) {
    for (size_t l = 0; l < active;) {
      Lane& lane = lanes[l];
      from[lane.j] = static_cast<uint32_t>(lane.j);
      if (is_cut(lane.k)) {
        items[lane.j] = held[lane.k / stride];
        if (!begin(lane)) {
          lane = lanes[--active];  // the last lane takes this one's turn
          continue;
        }
      } else {
        items[lane.j] = items[lane.k];
        lane = {lane.k, from[lane.k]};
        __builtin_prefetch(&items[lane.k]);
        __builtin_prefetch(&from[lane.k]);
      }
      ++l;
    }
  }
  for (size_t r = 0; r < n; ++r) {
    if (from[r] == r) continue;
    const UpdateOrigin first = items[r];
    size_t j = r;
    for (;;) {
      const size_t k = from[j];
      from[j] = static_cast<uint32_t>(j);
      if (k == r) {
        items[j] = first;
        break;
      }
      items[j] = items[k];
      j = k;
    }
  }
}

BlockingEdge first_blocking_edge(const Tree& tree, const Store& store, int32_t from, int32_t to,
                                 int32_t t) {
  assert(t >= 1);
  const auto step = [&](int32_t p) { return tree.steps[idx(p)]; };
  // On the first node's side the path climbs and meets each range at its highest position,
  // the lower end; on the second node's side it comes down and meets each range at its
  // lowest position. The edge the path meets first in a range usually decides it, and its
  // mark is needed if it blocks, so that one is read on its own first; when the rest of
  // the range blocks, the first edge that does is found by widening the part looked at
  // from the end the path meets first.
  std::optional<BlockingEdge> found;
  const auto on_first_side = [&](const ChainRange& range) {
    const int32_t mark = store.mark(range.head, range.hi);
    if (mark >= t) {
      found = BlockingEdge{range.hi, parent_position(tree, range.hi), mark};
    } else if (range.lo < range.hi && store.reaches(range.head, range.lo, range.hi - 1, t)) {
      const int32_t k = first_holding(range.hi - 1 - range.lo, [&](int32_t j) {
        return store.reaches(range.head, range.hi - 1 - j, range.hi - 1, t);
      });
      const int32_t p = range.hi - 1 - k;
      found = BlockingEdge{p, parent_position(tree, p), store.mark(range.head, p)};
    }
    return found.has_value();
  };
  const auto on_second_side = [&](const ChainRange& range) {
    const int32_t mark = store.mark(range.head, range.lo);
    if (mark >= t) {
      found = BlockingEdge{parent_position(tree, range.lo), range.lo, mark};
    } else if (range.lo < range.hi && store.reaches(range.head, range.lo + 1, range.hi, t)) {
      const int32_t k = first_holding(range.hi - 1 - range.lo, [&](int32_t j) {
        return store.reaches(range.head, range.lo + 1, range.lo + 1 + j, t);
      });
      const int32_t p = range.lo + 1 + k;
      found = BlockingEdge{parent_position(tree, p), p, store.mark(range.head, p)};
    }
    return found.has_value();
  };
  // The first side's ranges are found in the path's order and looked at at once; the second
  // side's are found from its bottom up, the reverse of the path's order, so they wait
  // until the common ancestor is reached.
  std::array<ChainRange, kMaxRanges> second{};
  size_t seconds = 0;
  int32_t a = from;
  int32_t b = to;
  ChainStep at_a = step(a);
  ChainStep at_b = step(b);
  while (at_a.top != at_b.top) {
    // The end with the larger position is the one to climb (see PathWalk).
    if (a > b) {
      if (on_first_side(ChainRange{at_a.top, a, at_a.top})) return *found;
      a = at_a.jump;
      at_a = step(a);
    } else {
      assert(seconds < kMaxRanges);
      second[seconds++] = ChainRange{at_b.top, b, at_b.top};
      b = at_b.jump;
      at_b = step(b);
    }
  }
  // Both ends are on one chain; the upper one is the common ancestor, whose own edge is not
  // on the path.
  if (a > b) {
    if (on_first_side(ChainRange{b + 1, a, at_a.top})) return *found;
  } else if (b > a) {
    assert(seconds < kMaxRanges);
    second[seconds++] = ChainRange{a + 1, b, at_a.top};
  }
  while (seconds > 0) {
    if (on_second_side(second[--seconds])) return *found;
  }
  assert(false && "a path answered NO holds an edge whose mark is at least the time");
  return BlockingEdge{0, 0, 0};
}

void Explainer::take_events(const Events& events, std::span<const int32_t> position,
                            bool threaded, ThreadPool* pool) {
  assert(origins_.size() == events.updates.size());
  run_tasks(pool, 2, threaded, [&](size_t k) {
    if (k == 0) {
      // In the order the sweep takes the updates: by time, those of a time in input order,
      // as file_updates() files them.
      // Moved where they belong in place, from the input index of each place, not copied:
      // the origins are the largest table --explain keeps.
      Table<int32_t> times;
      Table<uint32_t> start;
      Table<uint32_t> from = file_by_time<uint32_t>(
          events.updates, [](const Update&, size_t i) { return static_cast<uint32_t>(i); },
          times, start);
      assert(from.size() == origins_.size());
      permute_in_place(origins_, from);
    } else {
      node_at_.assign(position.size(), 0);
      for (size_t x = 1; x < position.size(); ++x) {
        node_at_[idx(position[x])] = static_cast<int32_t>(x);
      }
      // Why each query is "NO" is made room for only when the sweep begins, after the
      // events are filed by time, when the memory is least: until then only the queries
      // that the sweep never reaches are kept, with their times.
      queries_ = events.queries.size();
      outside_.clear();
      for (size_t j = 0; j < events.queries.size(); ++j) {
        if (!in_sweep(events.queries[j].t)) {
          outside_.push_back({static_cast<uint32_t>(j), events.queries[j].t});
        }
      }
    }
  });
}

void Explainer::make_blocked() {
  if (blocked_.size() == queries_) return;
  fill_table(blocked_, queries_, Blocked{}, 1, nullptr);
  for (const OutsideQuery& query : outside_) blocked_[query.query].mark = query.t;
  outside_ = List<OutsideQuery>{};
}

AnswerWatch Explainer::watch(const Tree& tree) {
  make_blocked();
  return [this, &tree](const Store& store, int32_t t, const P* queries, size_t count,
                       const uint8_t* below) {
    // Each query's record lies anywhere in a large table: start loading them all, so that
    // they arrive while the edges are looked for.
    for (size_t i = 0; i < count; ++i) __builtin_prefetch(&blocked_[idx(queries[i].val) - 1], 1);
    for (size_t i = 0; i < count; ++i) {
      const size_t query = idx(queries[i].val) - 1;
      if (below[query] != 0) continue;
      const BlockingEdge edge = first_blocking_edge(tree, store, queries[i].fr, queries[i].to, t);
      blocked_[query] = Blocked{edge.near, edge.far, edge.mark, kNoUpdate};
    }
  };
}

void Explainer::find_updates(const Tree& tree, std::span<const int32_t> heads, const Filed& s,
                             size_t threads, int32_t plain_chain, const SearchGates& gates) {
  threads_ = threads;
  lines_per_buffer_ = gates.lines_per_buffer;
  make_blocked();  // for a run that never swept
  UpdateSearch search(blocked_, tree, heads, s, plain_chain, gates);
  if (!search.gather(threads)) return;
  search.plan_slices(threads);
  run_tasks(tree.pool(), search.slices(), true, [&](size_t k) { search.search_slice(k); });
  assert(search.all_found());
}

Explanation Explainer::explanation(size_t i, bool yes) const {
  const Blocked& why = blocked_[i];
  if (yes) return Explanation{};
  if (why.near == 0) return Explanation{.reason = Reason::kTimeOutside, .time = why.mark};
  const UpdateOrigin& origin = origins_[why.update];
  return Explanation{.reason = Reason::kBlockedEdge,
                     .x = node_at_[idx(why.near)],
                     .y = node_at_[idx(why.far)],
                     .mark = why.mark,
                     .update = origin.ordinal(),
                     .line = origin.line(),
                     .column = origin.column()};
}

}  // namespace pathclear
