// Events filed by time for the sweep: each time that holds events once, with its events in
// input order, made by a counting sort (in slices side by side on several threads), and the
// walk over the busy times.
#ifndef PATHCLEAR_FILING_H_
#define PATHCLEAR_FILING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/table.h"
#include "engine/tasks.h"

namespace pathclear {

// Events filed by time, each time that holds events once: those of times[i] are
// events[start[i] .. start[i + 1]), in input order. Only the sweep's times hold events. The
// tables grow with the events, not with the range of times.
//
// Invariants: times is strictly increasing, within kFirstTime..kLastTime; start has one
// entry more than times, start[0] == 0, start.back() == events.size(), and each time's
// events are at least one.
struct Filed {
  Table<P> events;              // every event of a time in the sweep, by time
  Table<int32_t> times;         // the times that hold events
  Table<uint32_t> start;        // where each of those times' events begin, then the total

  // The index in `times` of the first time at or after t: times.size() when none is.
  size_t index_of(int32_t t) const {
    return static_cast<size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
  }
  // How many events there are at times before t.
  size_t before(int32_t t) const { return start[index_of(t)]; }
  // How many events there are at times first..last. Requires last < INT32_MAX.
  size_t between(int32_t first, int32_t last) const { return before(last + 1) - before(first); }
};

// The times of first..last at which updates `s` or queries `q` hold events, in increasing
// order, each with its events: how a sweep goes over the times without visiting those that
// hold none. Requires s and q to outlive it.
class BusyTimes {
 public:
  BusyTimes(const Filed& s, const Filed& q, int32_t first, int32_t last)
      : s_(&s), q_(&q), s_at_(s.index_of(first)), q_at_(q.index_of(first)), last_(last) {
    settle();
  }

  bool done() const { return time_ > last_; }   // no time is left
  int32_t time() const { return time_; }        // the present time; requires !done()
  // The updates and the queries of the present time, and how many there are of each.
  std::pair<const P*, size_t> updates() const { return held(*s_, s_at_); }
  std::pair<const P*, size_t> queries() const { return held(*q_, q_at_); }
  // The events before the present time in the sweep's order (every update and query of an
  // earlier time).
  size_t before() const { return size_t{s_->start[s_at_]} + q_->start[q_at_]; }
  // Goes on to the next time that holds events.
  void next() {
    if (s_at_ < s_->times.size() && s_->times[s_at_] == time_) ++s_at_;
    if (q_at_ < q_->times.size() && q_->times[q_at_] == time_) ++q_at_;
    settle();
  }

 private:
  std::pair<const P*, size_t> held(const Filed& f, size_t at) const {
    const bool here = at < f.times.size() && f.times[at] == time_;
    return {f.events.data() + f.start[at], here ? size_t{f.start[at + 1]} - f.start[at] : 0};
  }
  // The present time: the earlier of the next times of s and q, or past last_.
  void settle() {
    const int64_t s_next = s_at_ < s_->times.size() ? s_->times[s_at_] : int64_t{last_} + 1;
    const int64_t q_next = q_at_ < q_->times.size() ? q_->times[q_at_] : int64_t{last_} + 1;
    time_ = static_cast<int32_t>(std::min({s_next, q_next, int64_t{last_} + 1}));
  }

  const Filed* s_;
  const Filed* q_;
  size_t s_at_;    // index in s_->times of its first time at or after the present one
  size_t q_at_;    // the same in q_->times
  int32_t last_;   // the last time to go over
  int32_t time_ = 0;
};

// Counting by time is kept for events whose times span at most this many times per event;
// fewer events over a longer span are sorted instead, which costs them less than a table of
// every time in the span.
inline constexpr size_t kSpanPerEventForCounting = 16;

// Files events by time: returns to_out(events[i], i) for the events at the sweep's times,
// those of time t together in input order and the times in increasing order, and fills
// `times` and `start` as Filed holds them. Events outside the sweep's times are left out.
// Takes nothing from the heap on a pool's thread (its lists are List's), where the filing
// of the queries runs beside that of the updates.
template <class Out, class EventTable, class ToOut>
Table<Out> file_by_time(const EventTable& events, ToOut to_out, Table<int32_t>& times,
                        Table<uint32_t>& start) {
  using Event = typename EventTable::value_type;
  int32_t earliest = kLastTime + 1;
  int32_t latest = kFirstTime - 1;
  size_t kept = 0;
  // at[t - base]: how many events time t has, then where they go. As many events as there
  // are times repay a table of every time, counted in the scan that finds their span; fewer
  // find their span first.
  Table<uint32_t> at;
  int32_t base = 0;
  const bool many = events.size() >= idx(kLastTime);
  if (many) at.assign(idx(kLastTime) + 1, 0);
  for (const Event& e : events) {
    if (!in_sweep(e.t)) continue;
    ++kept;
    earliest = std::min(earliest, e.t);
    latest = std::max(latest, e.t);
    if (many) ++at[idx(e.t)];
  }
  times.clear();
  start.clear();
  Table<Out> out(kept);  // every entry is written below
  if (kept == 0) {
    start.push_back(0);
    return out;
  }
  const size_t span = idx(latest - earliest) + 1;
  if (!many && span > kSpanPerEventForCounting * kept) {
    // (time, input index) in increasing order is by time, then in input order.
    List<std::pair<int32_t, uint32_t>> order;
    order.reserve(kept);
    for (size_t i = 0; i < events.size(); ++i) {
      if (in_sweep(events[i].t)) order.emplace_back(events[i].t, static_cast<uint32_t>(i));
    }
    std::sort(order.begin(), order.end());
    for (size_t j = 0; j < kept; ++j) {
      const auto [t, i] = order[j];
      if (j == 0 || t != order[j - 1].first) {
        times.push_back(t);
        start.push_back(static_cast<uint32_t>(j));
      }
      out[j] = to_out(events[i], i);
    }
    start.push_back(static_cast<uint32_t>(kept));
    return out;
  }
  if (!many) {
    base = earliest;
    at.assign(span, 0);
    for (const Event& e : events) {
      if (in_sweep(e.t)) ++at[idx(e.t - base)];
    }
  }
  // One counting sort over the span. (The header's counts are 32-bit, so every offset fits.)
  times.reserve(std::min(kept, span));
  start.reserve(std::min(kept, span) + 1);
  uint32_t placed = 0;
  for (int32_t t = earliest; t <= latest; ++t) {
    uint32_t& count = at[idx(t - base)];
    if (count == 0) continue;
    times.push_back(t);
    start.push_back(placed);
    placed += std::exchange(count, placed);
  }
  start.push_back(placed);
  for (size_t i = 0; i < events.size(); ++i) {
    if (in_sweep(events[i].t)) out[at[idx(events[i].t - base)]++] = to_out(events[i], i);
  }
  return out;
}

// file_by_time() in `slices` (>= 1) slices of the events side by side, each on a thread of
// `pool` (see run_tasks()): each slice's events are counted by time; then, time by time, the
// slices' events are placed one slice after another, which is the input order again; then
// each slice's are placed. The same result as file_by_time(); events too few for their span
// of times to be counted are filed by it.
template <class Out, class EventTable, class ToOut>
Table<Out> file_by_time(const EventTable& events, ToOut to_out, Table<int32_t>& times,
                        Table<uint32_t>& start, size_t slices,
                        ThreadPool* pool = nullptr) {
  if (slices <= 1) return file_by_time<Out>(events, to_out, times, start);
  // A slice's counts by time, for the times from its earliest event's to its latest's: a
  // slice of fewer events than there are times first finds that span, as a table of every
  // time would cost it more than its events do.
  struct Slice {
    int32_t earliest = kFirstTime;     // the time of counts[0]
    int32_t latest = kFirstTime - 1;   // the time of counts.back()
    Table<uint32_t> counts;            // how many events of each time; then where the first
                                       // of them goes
    size_t kept = 0;                   // its events at the sweep's times
  };
  const size_t all_times = idx(kLastTime) + 1;
  List<Slice> cut(slices);
  run_tasks(pool, slices, true, [&](size_t k) {
    const auto [first, last] = slice_bounds(events.size(), k, slices);
    Slice& slice = cut[k];
    if (last - first >= all_times) {
      slice.latest = kLastTime;
    } else {
      slice.earliest = kLastTime;
      for (size_t i = first; i < last; ++i) {
        if (!in_sweep(events[i].t)) continue;
        slice.earliest = std::min(slice.earliest, events[i].t);
        slice.latest = std::max(slice.latest, events[i].t);
      }
      if (slice.latest < slice.earliest) return;
    }
    slice.counts.assign(idx(slice.latest - slice.earliest) + 1, 0);
    for (size_t i = first; i < last; ++i) {
      if (!in_sweep(events[i].t)) continue;
      ++slice.counts[idx(events[i].t - slice.earliest)];
      ++slice.kept;
    }
  });
  int32_t earliest = kLastTime + 1;
  int32_t latest = kFirstTime - 1;
  size_t kept = 0;
  for (const Slice& slice : cut) {
    if (slice.kept == 0) continue;
    earliest = std::min(earliest, slice.earliest);
    latest = std::max(latest, slice.latest);
    kept += slice.kept;
  }
  if (kept == 0 || idx(latest - earliest) + 1 > kSpanPerEventForCounting * kept) {
    return file_by_time<Out>(events, to_out, times, start);
  }
  times.clear();
  start.clear();
  times.reserve(std::min(kept, idx(latest - earliest) + 1));
  start.reserve(times.capacity() + 1);
  uint32_t placed = 0;
  for (int32_t t = earliest; t <= latest; ++t) {
    const uint32_t before = placed;
    for (Slice& slice : cut) {
      if (slice.kept == 0 || t < slice.earliest || t > slice.latest) continue;
      placed += std::exchange(slice.counts[idx(t - slice.earliest)], placed);
    }
    if (placed == before) continue;
    times.push_back(t);
    start.push_back(before);
  }
  start.push_back(placed);
  Table<Out> out;
  fill_table(out, placed, Out{}, slices, pool);
  run_tasks(pool, slices, true, [&](size_t k) {
    const auto [first, last] = slice_bounds(events.size(), k, slices);
    Slice& slice = cut[k];
    for (size_t i = first; i < last; ++i) {
      if (!in_sweep(events[i].t)) continue;
      out[slice.counts[idx(events[i].t - slice.earliest)]++] = to_out(events[i], i);
    }
  });
  return out;
}

// The updates filed by time as (first position, second position, raise value), where
// `position` gives each node's position, in `slices` slices side by side. Those outside the
// sweep's times are left out. The threads are `pool`'s (see run_tasks()).
Filed file_updates(std::span<const Update> updates, std::span<const int32_t> position,
                   size_t slices = 1, ThreadPool* pool = nullptr);

// The queries filed by time as (first position, second position, ordinal), the ordinal of
// queries[i] being i + 1. Those outside the sweep's times are left out.
Filed file_queries(std::span<const Query> queries, std::span<const int32_t> position,
                   size_t slices = 1, ThreadPool* pool = nullptr);

}  // namespace pathclear

#endif  // PATHCLEAR_FILING_H_
