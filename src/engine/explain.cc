#include "engine/explain.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "engine/path.h"
#include "engine/tasks.h"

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

// The position of the upper end of the edge kept at position p: the parent of p's node.
// Within a chain the parent comes right before; a chain's head climbs out of it.
int32_t parent_position(const Tree& tree, int32_t p) {
  const ChainStep step = tree.steps[idx(p)];
  return step.top == p ? step.jump : p - 1;
}

// Sorts `items` by key(item), a number of 0 .. most_key, keeping equal keys in their order:
// counting sorts on the key's digits, lowest first, as few as cover most_key's bits with
// digits of at most 11 bits. Each counting sort cuts the items into `slices` slices, each
// counted and placed on a thread of `pool` (see run_tasks()); the places of a digit go to
// the slices in their order, so that each keeps its items' order. A table of at most 2048
// counts per slice stays in the nearest caches. Requires slices >= 1; takes its memory on
// the calling thread.
template <class T, class Key>
void sort_by(Table<T>& items, Key&& key, uint32_t most_key, size_t slices, ThreadPool* pool) {
  constexpr unsigned kMostBits = 11;
  assert(slices >= 1);
  if (items.size() < 2 || most_key == 0) return;
  const auto bits = static_cast<unsigned>(std::bit_width(most_key));
  const unsigned digits = (bits + kMostBits - 1) / kMostBits;
  const unsigned width = (bits + digits - 1) / digits;
  const size_t values = size_t{1} << width;
  Table<T> sorted;
  sorted.resize(items.size());  // every entry is written by each counting sort
  List<size_t> at(slices * values);  // per slice and digit: its items, then where they go
  for (unsigned shift = 0; shift < bits; shift += width) {
    const auto digit = [&](const T& item) { return (key(item) >> shift) & (values - 1); };
    run_tasks(pool, slices, slices > 1, [&](size_t k) {
      size_t* const count = &at[k * values];
      std::fill_n(count, values, 0);
      const auto [begin, end] = slice_bounds(items.size(), k, slices);
      for (size_t i = begin; i < end; ++i) ++count[digit(items[i])];
    });
    size_t placed = 0;
    for (size_t d = 0; d < values; ++d) {
      for (size_t k = 0; k < slices; ++k) placed += std::exchange(at[k * values + d], placed);
    }
    run_tasks(pool, slices, slices > 1, [&](size_t k) {
      size_t* const place = &at[k * values];
      const auto [begin, end] = slice_bounds(items.size(), k, slices);
      for (size_t i = begin; i < end; ++i) sorted[place[digit(items[i])]++] = items[i];
    });
    items.swap(sorted);
  }
}

}  // namespace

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

bool UpdateSearch::gather(size_t threads) {
  ThreadPool* const pool = tree_.pool();
  const size_t least = std::max<size_t>(gates_.sort_slice_least, 1);
  const size_t ask_slices = slice_count(blocked_.size(), threads, least);
  const size_t raise_slices = slice_count(s_.events.size(), threads, least);
  const bool threaded = threads > 1;
  // The blocked queries counted and the updates taken by slices, their largest mark and
  // value found on the way.
  List<size_t> asks_at(ask_slices + 1, 0);  // per slice: its blocked queries, then the first
  List<int32_t> most_mark(ask_slices, 0);
  List<int32_t> most_val(raise_slices, 0);
  raises_.resize(s_.events.size());  // written by the last tasks
  run_tasks(pool, ask_slices + raise_slices, threaded, [&](size_t k) {
    if (k < ask_slices) {
      const auto [begin, end] = slice_bounds(blocked_.size(), k, ask_slices);
      size_t count = 0;
      int32_t most = 0;
      for (size_t i = begin; i < end; ++i) {
        if (blocked_[i].near == 0) continue;
        ++count;
        most = std::max(most, blocked_[i].mark);
      }
      asks_at[k + 1] = count;
      most_mark[k] = most;
    } else {
      const size_t slice = k - ask_slices;
      const auto [begin, end] = slice_bounds(s_.events.size(), slice, raise_slices);
      int32_t most = 0;
      for (size_t r = begin; r < end; ++r) {
        assert(s_.events[r].val >= 1);
        raises_[r] = {s_.events[r].val, static_cast<uint32_t>(r)};
        most = std::max(most, s_.events[r].val);
      }
      most_val[slice] = most;
    }
  });
  for (size_t k = 1; k <= ask_slices; ++k) asks_at[k] += asks_at[k - 1];
  if (asks_at[ask_slices] == 0) return false;
  asks_.resize(asks_at[ask_slices]);  // written below
  run_tasks(pool, ask_slices, threaded, [&](size_t k) {
    const auto [begin, end] = slice_bounds(blocked_.size(), k, ask_slices);
    size_t at = asks_at[k];
    for (size_t i = begin; i < end; ++i) {
      const Explainer::Blocked& why = blocked_[i];
      if (why.near != 0) asks_[at++] = {why.mark, static_cast<uint32_t>(i)};
    }
  });
  const auto most = [](const List<int32_t>& of) {
    return static_cast<uint32_t>(*std::max_element(of.begin(), of.end()));
  };
  sort_by(asks_, [](const Ask& ask) { return static_cast<uint32_t>(ask.mark); }, most(most_mark),
          slice_count(asks_.size(), threads, least), pool);
  sort_by(raises_, [](const Raise& u) { return static_cast<uint32_t>(u.val); }, most(most_val),
          raise_slices, pool);
  count_work(threads);
  return true;
}

UpdateSearch::MarkSet UpdateSearch::set_at(size_t a, size_t r) const {
  MarkSet set{a, a + 1, r, r};
  const int32_t mark = asks_[a].mark;
  while (set.asks_to < asks_.size() && asks_[set.asks_to].mark == mark) ++set.asks_to;
  while (set.raises_from < raises_.size() && raises_[set.raises_from].val < mark) {
    ++set.raises_from;
  }
  set.raises_to = set.raises_from;
  while (set.raises_to < raises_.size() && raises_[set.raises_to].val == mark) {
    ++set.raises_to;
  }
  assert(set.raises_to > set.raises_from);
  return set;
}

// A set of few updates has them tried in the sweep's order for each of its queries,
// which mostly ends at the first or second, so that even many queries take about as long
// as reading them off a store would. A set of more updates is worked out on a store: an
// update's raise value is replaced by a key, larger for the updates applied earlier and
// larger in every set than in those before it on that store, so that the key an edge
// then reads is that of the update of the set's value applied first among those whose
// path holds it. Sets do not depend on each other, and they go to threads in slices of
// about equal work; a set worth two threads' slices of it or more is cut into as many
// segments of its updates, each read for all the set's queries on its thread's store, and
// a query takes the earliest update that a segment finds for it.
size_t UpdateSearch::segments_of(const MarkSet& set) const {
  if (scanned(set)) return 1;
  return std::clamp<size_t>((set.updates() + set.queries()) * slice_count_ / work_, 1,
                            std::min(slice_count_, set.updates()));
}

void UpdateSearch::count_work(size_t threads) {
  // Stretches of about equal counts of queries, each from the first query of a set: a
  // binary search finds the set's end and the first of its updates.
  const size_t count = slice_count(asks_.size(), threads, std::max<size_t>(gates_.sort_slice_least, 1));
  stretches_.clear();
  for (size_t k = 0; k < count; ++k) {
    size_t a = asks_.size() * k / count;
    if (a > 0) {
      const int32_t before = asks_[a - 1].mark;
      a = idx(std::partition_point(asks_.begin() + static_cast<ptrdiff_t>(a), asks_.end(),
                                   [&](const Ask& ask) { return ask.mark == before; }) -
              asks_.begin());
    }
    if (a == asks_.size() || (!stretches_.empty() && a <= stretches_.back().ask)) continue;
    const int32_t mark = asks_[a].mark;
    const auto r = std::partition_point(raises_.begin(), raises_.end(),
                                        [&](const Raise& u) { return u.val < mark; });
    stretches_.push_back({a, idx(r - raises_.begin()), 0});
  }
  stretches_.push_back({asks_.size(), raises_.size(), 0});
  // Beside the stretches, one thread adds up the subtree sizes from the last position back:
  // here, once the sorts have given back their room, as the largest tables of the search
  // are all held now.
  subtree_size_.resize(tree_.steps.size());  // written by the first task
  run_tasks(tree_.pool(), stretches_.size(), threads > 1, [&](size_t task) {
    if (task == 0) {
      // Of an edge's two ends the lower, the one with the larger position, is where the
      // edge is kept.
      std::fill(subtree_size_.begin(), subtree_size_.end(), 1);
      for (size_t p = subtree_size_.size() - 1; p >= 2; --p) {
        subtree_size_[idx(parent_position(tree_, static_cast<int32_t>(p)))] += subtree_size_[p];
      }
      return;
    }
    const size_t k = task - 1;
    size_t work = 0;
    for (size_t a = stretches_[k].ask, r = stretches_[k].raise; a < stretches_[k + 1].ask;) {
      const MarkSet set = set_at(a, r);
      work += set.updates() + set.queries();
      a = set.asks_to;
      r = set.raises_to;
    }
    stretches_[k + 1].done = work;  // summed up below
  });
  for (size_t k = 1; k < stretches_.size(); ++k) stretches_[k].done += stretches_[k - 1].done;
  work_ = stretches_.back().done;
}

void UpdateSearch::plan_slices(size_t threads) {
  slice_count_ = std::clamp<size_t>(threads, 1, asks_.size());
  // Slice j, for 0 < j < slice_count_, begins after the segment that brings the work done
  // to work_ * j / slice_count_; the stretches find them side by side, each those of the
  // work it holds. A segment that brings several begins one slice.
  List<SliceStart> starts(slice_count_, SliceStart{asks_.size(), raises_.size(), 0});
  const auto first_after = [&](size_t done) {  // the least j with work_ * j > done * count
    return done * slice_count_ / work_ + 1;
  };
  run_tasks(tree_.pool(), stretches_.size() - 1, threads > 1, [&](size_t k) {
    size_t j = first_after(stretches_[k].done);
    size_t done = stretches_[k].done;
    for (size_t a = stretches_[k].ask, r = stretches_[k].raise; a < stretches_[k + 1].ask;) {
      const MarkSet set = set_at(a, r);
      const size_t segments = segments_of(set);
      const size_t set_work = set.updates() + set.queries();
      for (size_t g = 0; g < segments && j < slice_count_; ++g) {
        // A segment's portion of the set's work, as the sum over its segments.
        done += set_work * (g + 1) / segments - set_work * g / segments;
        const SliceStart after = g + 1 < segments
                                     ? SliceStart{set.asks_from, set.raises_from, g + 1}
                                     : SliceStart{set.asks_to, set.raises_to, 0};
        for (; j < slice_count_ && done * slice_count_ >= work_ * j; ++j) starts[j] = after;
      }
      a = set.asks_to;
      r = set.raises_to;
    }
  });
  slice_starts_ = {{0, 0, 0}};
  for (size_t j = 1; j < slice_count_; ++j) {
    const SliceStart& start = starts[j];
    const SliceStart& last = slice_starts_.back();
    if (start.ask == asks_.size()) break;
    if (start.ask != last.ask || start.segment != last.segment) slice_starts_.push_back(start);
  }
  slice_starts_.push_back({asks_.size(), raises_.size(), 0});
}

void UpdateSearch::scan(const MarkSet& set) {
  for (size_t q = set.asks_from; q < set.asks_to; ++q) {
    Explainer::Blocked& why = blocked_[asks_[q].query];
    const int32_t edge = std::max(why.near, why.far);
    size_t i = set.raises_from;
    while (i + 1 < set.raises_to && !holds(s_.events[raises_[i].rank], edge)) ++i;
    assert(holds(s_.events[raises_[i].rank], edge));
    why.update = raises_[i].rank;
  }
}

void UpdateSearch::search_slice(size_t k) {
  const SliceStart end = slice_starts_[k + 1];
  std::optional<Store> store;  // made when a segment first needs it
  List<P> keyed;
  int64_t applied = 0;  // updates raised on the store; the next segment's keys lie above
  for (size_t a = slice_starts_[k].ask, r = slice_starts_[k].raise, first = slice_starts_[k].segment;
       a < end.ask || (a == end.ask && first < end.segment); first = 0) {
    if (stop_here(tree_.pool())) return;  // the pass ends in a stop point
    // What a set reads lies anywhere in large tables, and sets are mostly small: start
    // loading the reads of the queries and updates a few places ahead.
    const size_t ahead = gates_.look_ahead;
    if (a + ahead < asks_.size()) __builtin_prefetch(&blocked_[asks_[a + ahead].query]);
    if (r + ahead < raises_.size()) __builtin_prefetch(&s_.events[raises_[r + ahead].rank]);
    const MarkSet set = set_at(a, r);
    a = set.asks_to;
    r = set.raises_to;
    if (scanned(set)) {
      scan(set);
      continue;
    }
    if (!store) store.emplace(tree_.size(), heads_, plain_chain_);
    const size_t segments = segments_of(set);
    const size_t last = set.asks_from == end.ask ? end.segment : segments;
    for (size_t segment = first; segment < last; ++segment) {
      const size_t from = set.raises_from + set.updates() * segment / segments;
      const size_t to = set.raises_from + set.updates() * (segment + 1) / segments;
      // The i-th update of the segment gets key applied + updates - i: keys applied + 1 ..
      // applied + updates, at most the count of updates, so they fit.
      const auto updates = static_cast<int64_t>(to - from);
      keyed.clear();
      for (size_t i = from; i < to; ++i) {
        const P& update = s_.events[raises_[i].rank];
        const int64_t key = applied + updates - static_cast<int64_t>(i - from);
        keyed.push_back({update.fr, update.to, static_cast<int32_t>(key)});
      }
      raise_paths(tree_, *store, keyed.data(), keyed.size());
      for (size_t q = set.asks_from; q < set.asks_to; ++q) {
        Explainer::Blocked& why = blocked_[asks_[q].query];
        const int32_t edge = std::max(why.near, why.far);
        const int64_t key = store->mark(tree_.steps[idx(edge)].top, edge);
        if (key <= applied) continue;  // no update of the segment holds the edge
        const uint32_t rank = raises_[from + idx(applied + updates - key)].rank;
        // Segments of one set may be on other threads: keep the earliest they find.
        std::atomic_ref<uint32_t> found(why.update);
        for (uint32_t seen = found.load();
             rank < seen && !found.compare_exchange_weak(seen, rank);) {
        }
      }
      applied += updates;
    }
  }
}

bool UpdateSearch::all_found() const {
  return std::all_of(asks_.begin(), asks_.end(), [&](const Ask& ask) {
    return blocked_[ask.query].update < s_.events.size();
  });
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
