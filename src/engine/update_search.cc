#include "engine/update_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <optional>
#include <utility>

#include "engine/path.h"
#include "engine/store.h"
#include "engine/tasks.h"

namespace pathclear {

namespace {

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

}  // namespace pathclear
