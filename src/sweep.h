// The sweep over times: events filed by time, the plan of the parts the sweep is cut into,
// and each part swept on a mark store of its own.
#ifndef PATHCLEAR_SWEEP_H_
#define PATHCLEAR_SWEEP_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common.h"
#include "input.h"
#include "tasks.h"
#include "tree.h"

namespace pathclear {

// Events filed by time: those of time t are events[start[t] .. start[t + 1]), in input
// order. Only the sweep's times hold events.
struct Filed {
  std::vector<P> events;        // every event of a time in the sweep, by time
  std::vector<uint32_t> start;  // where each time's events begin, for times 0..kLastTime + 1

  // Where the events of time t start and how many there are.
  std::pair<const P*, size_t> bucket(int32_t t) const {
    const size_t first = start[idx(t)];
    return {events.data() + first, size_t{start[idx(t) + 1]} - first};
  }
  // How many events there are at times first..last.
  size_t between(int32_t first, int32_t last) const {
    return size_t{start[idx(last) + 1]} - start[idx(first)];
  }
};

// Files events into buckets by time with one counting sort: returns to_out(events[i], i) for
// the events at the sweep's times, those of time t at [start[t], start[t + 1]) in input
// order, and fills `start` for times 0..kLastTime + 1 (it gets kLastTime + 4 entries; the
// last ones past that hold the total). Events outside the sweep's times are left out.
template <class Out, class Event, class ToOut>
std::vector<Out> file_by_time(const std::vector<Event>& events, ToOut to_out,
                              std::vector<uint32_t>& start) {
  // Counts go two places up, so that after the sums start[t + 1] is where bucket t begins;
  // filing moves it on to where bucket t ends, which is where bucket t + 1 begins. (The
  // header's counts are 32-bit, so every offset fits.)
  start.assign(idx(kLastTime) + 4, 0);
  // The sums change only from the earliest time that holds an event to the latest; before
  // it they stay 0 and after it they are the total, which a fill writes faster.
  int32_t earliest = kLastTime;
  int32_t latest = kFirstTime - 1;
  for (const Event& e : events) {
    if (!in_sweep(e.t)) continue;
    ++start[idx(e.t) + 2];
    earliest = std::min(earliest, e.t);
    latest = std::max(latest, e.t);
  }
  if (latest >= earliest) {
    for (size_t t = idx(earliest) + 2; t <= idx(latest) + 2; ++t) start[t] += start[t - 1];
    std::fill(start.begin() + latest + 3, start.end(), start[idx(latest) + 2]);
  }
  std::vector<Out> out(start.back());
  for (size_t i = 0; i < events.size(); ++i) {
    if (in_sweep(events[i].t)) out[start[idx(events[i].t) + 1]++] = to_out(events[i], i);
  }
  return out;
}

// file_by_time() in `shares` (>= 1) slices of the events side by side, each on a thread of
// `pool` (see run_tasks()): each slice's events are counted by time; then, time by time, the
// slices' events are placed one slice after another, which is the input order again; then
// each slice's are placed. The same result as file_by_time().
template <class Out, class Event, class ToOut>
std::vector<Out> file_by_time(const std::vector<Event>& events, ToOut to_out,
                              std::vector<uint32_t>& start, size_t shares,
                              ThreadPool* pool = nullptr) {
  if (shares <= 1) return file_by_time<Out>(events, to_out, start);
  // A slice's counts by time, for the times from its earliest event's to its latest's: a
  // slice of fewer events than there are times first finds that span, as a table of every
  // time would cost it more than its events do.
  struct Slice {
    int32_t earliest = kFirstTime;     // the time of counts[0]
    int32_t latest = kFirstTime - 1;   // the time of counts.back()
    std::vector<uint32_t> counts;      // how many events of each time; then where the first
                                       // of them goes
  };
  const size_t times = idx(kLastTime) + 1;
  std::vector<Slice> slices(shares);
  run_tasks(pool, shares, true, [&](size_t k) {
    const auto [first, last] = share_bounds(events.size(), k, shares);
    Slice& slice = slices[k];
    if (last - first >= times) {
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
      if (in_sweep(events[i].t)) ++slice.counts[idx(events[i].t - slice.earliest)];
    }
  });
  int32_t earliest = kLastTime + 1;
  int32_t latest = kFirstTime - 1;
  for (const Slice& slice : slices) {
    if (slice.counts.empty()) continue;
    earliest = std::min(earliest, slice.earliest);
    latest = std::max(latest, slice.latest);
  }
  start.assign(idx(kLastTime) + 4, 0);
  uint32_t placed = 0;
  for (int32_t t = earliest; t <= latest; ++t) {
    start[idx(t)] = placed;
    for (Slice& slice : slices) {
      if (t < slice.earliest || t > slice.latest) continue;
      uint32_t& count = slice.counts[idx(t - slice.earliest)];
      const uint32_t here = count;
      count = placed;
      placed += here;
    }
  }
  std::fill(start.begin() + std::max(latest + 1, kFirstTime), start.end(), placed);
  std::vector<Out> out;
  assign_in_slices(out, placed, Out{}, shares, pool);
  run_tasks(pool, shares, true, [&](size_t k) {
    const auto [first, last] = share_bounds(events.size(), k, shares);
    Slice& slice = slices[k];
    for (size_t i = first; i < last; ++i) {
      if (!in_sweep(events[i].t)) continue;
      out[slice.counts[idx(events[i].t - slice.earliest)]++] = to_out(events[i], i);
    }
  });
  return out;
}

// The updates filed by time as (first position, second position, raise value), where
// `position` gives each node's position, in `shares` slices side by side. Those outside the
// sweep's times are left out. The threads are `pool`'s (see run_tasks()).
Filed file_updates(const std::vector<Update>& updates, const std::vector<int32_t>& position,
                   size_t shares = 1, ThreadPool* pool = nullptr);

// The queries filed by time as (first position, second position, ordinal), the ordinal of
// queries[i] being i + 1. Those outside the sweep's times are left out.
Filed file_queries(const std::vector<Query>& queries, const std::vector<int32_t>& position,
                   size_t shares = 1, ThreadPool* pool = nullptr);

// The first time of each part when the sweep is cut into at most `wanted` parts of times
// that go to separate threads. A part that begins at time a first applies the earlier
// updates whose value is a or more, so its work is counted as those plus its own events; the
// cuts make the largest part's work as small as they can. Fewer parts come back when more
// would not make the largest smaller, and when fewer do as well with every part charged
// `part_charge` (>= 0) work for its store; the first part always begins at kFirstTime.
std::vector<int32_t> plan_parts(const Filed& s, const Filed& q, size_t wanted,
                                int64_t part_charge = 0);

// The work of the largest part when the sweep is cut into parts beginning at `firsts`, as
// plan_parts() counts it: the earlier updates it applies first and its own events.
int64_t largest_part(const Filed& s, const Filed& q, const std::vector<int32_t>& firsts);

class Store;

// Hears, from the thread of a part of the sweep, of the queries of one time just answered:
// the store as it stands at time t, the `count` queries of that time (first position, second
// position, ordinal) and the answers, per query ordinal - 1. Parts answer disjoint queries.
using AnswerWatch = std::function<void(const Store& store, int32_t t, const P* queries,
                                       size_t count, const uint8_t* below)>;

// Sweeps every time of the sweep on `tree` (laid out for walks) and returns one answer per
// query ordinal - 1 of the `queries` queries: 1 for "YES", 0 for "NO". At each time every
// update is applied before any query is answered; a query outside the sweep's times is
// never reached and keeps "NO". The sweep is cut into at most `wanted` (>= 1) parts by
// plan_parts(), each part's store charged at its size over `gates.store_bytes_per_event`;
// each part runs on a thread of its own with a store of its own, whose runs are `heads`
// (the tree's chain heads) and whose short runs hold plain marks up to `gates.plain_run`
// positions. When not every store can be had, the sweep is planned again for as many parts
// as there are stores; only when none can be had does it fail, with std::bad_alloc. Sets
// *parts_run, when given, to the number of parts it ran. The answers do not depend on the
// parts. When `times_swept` is not null, the parts add to it the times they have swept as
// they go, every so many times. `watch`, when set, hears of every time's queries once they
// are answered.
std::vector<uint8_t> sweep_all(const Tree& tree, const std::vector<int32_t>& heads,
                               const Filed& s, const Filed& q, size_t queries, size_t wanted,
                               const SizeGates& gates, size_t* parts_run = nullptr,
                               std::atomic<int64_t>* times_swept = nullptr,
                               const AnswerWatch& watch = {});

}  // namespace pathclear

#endif  // PATHCLEAR_SWEEP_H_
