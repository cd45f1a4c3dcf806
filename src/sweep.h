// The sweep over times: events filed by time, the plan of the parts the sweep is cut into,
// and each part swept on a mark store of its own.
#ifndef PATHCLEAR_SWEEP_H_
#define PATHCLEAR_SWEEP_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common.h"
#include "input.h"
#include "tree.h"

namespace pathclear {

// Events filed by time: of the sweep's times, only those that hold events are listed, and
// those of times[k] are events[start[k] .. start[k + 1]), in input order.
struct Filed {
  std::vector<P> events;        // every event of a time in the sweep, by time
  std::vector<int32_t> times;   // the times that hold an event, increasing
  std::vector<uint32_t> start;  // where the events of each listed time begin, and the end

  // The place in `times` of the first listed time at or after t.
  size_t from(int32_t t) const {
    return static_cast<size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
  }
  // How many events there are at times before t.
  size_t before(int32_t t) const { return start[from(t)]; }
};

// One time of the sweep that holds an update or a query, and its events of both kinds.
struct Visit {
  int32_t t;          // the time
  const P* raised;    // its updates,
  size_t raises;      // this many
  const P* asked;     // its queries,
  size_t asks;        // this many
};

// The times first..last that hold an update or a query, in increasing order, one visit at a
// time: the listed times of both filings merged.
class Visits {
 public:
  // Requires `s` and `q` to outlive the visits, and first..last to lie within the sweep's
  // times (an empty range, first = last + 1, has no visits).
  Visits(const Filed& s, const Filed& q, int32_t first, int32_t last)
      : s_(s), q_(q), i_(s.from(first)), j_(q.from(first)), i_end_(s.from(last + 1)),
        j_end_(q.from(last + 1)) {
    assert(first >= kFirstTime && last <= kLastTime && first <= last + 1);
  }

  // Fills `visit` with the next time and returns true; false once every time has come.
  bool next(Visit& visit);

 private:
  const Filed& s_;   // the updates
  const Filed& q_;   // the queries
  size_t i_;         // the next listed time of s_
  size_t j_;         // the next listed time of q_
  size_t i_end_;     // the end of s_'s listed times up to `last`
  size_t j_end_;     // the end of q_'s listed times up to `last`
};

// The updates filed by time as (first position, second position, raise value), where
// `position` gives each node's position. Those outside the sweep's times are left out.
Filed file_updates(const std::vector<Update>& updates, const std::vector<int32_t>& position);

// The queries filed by time as (first position, second position, ordinal), the ordinal of
// queries[i] being i + 1. Those outside the sweep's times are left out.
Filed file_queries(const std::vector<Query>& queries, const std::vector<int32_t>& position);

// The first time of each part when the sweep is cut into at most `wanted` parts of times
// that go to separate threads. A part that begins at time a first applies the earlier
// updates whose value is a or more, so its work is counted as those plus its own events; the
// cuts make the largest part's work as small as they can. Fewer parts come back when more
// would not make the largest smaller; the first part always begins at kFirstTime, and every
// other at a time that holds an event.
std::vector<int32_t> plan_parts(const Filed& s, const Filed& q, size_t wanted);

// Sweeps every time of the sweep on `tree` (laid out for walks) and returns one answer per
// query ordinal - 1 of the `queries` queries: 1 for "YES", 0 for "NO". At each time every
// update is applied before any query is answered; a query outside the sweep's times is
// never reached and keeps "NO". Each part that `firsts` (from plan_parts()) begins runs on
// a thread of its own, with a store of its own whose runs are `heads` (the tree's chain
// heads) and whose short runs hold plain marks up to `gates.plain_run` positions; the
// answers do not depend on the parts.
std::vector<uint8_t> sweep_all(const Tree& tree, const std::vector<int32_t>& heads,
                               const Filed& s, const Filed& q, size_t queries,
                               const std::vector<int32_t>& firsts, const SizeGates& gates);

}  // namespace pathclear

#endif  // PATHCLEAR_SWEEP_H_
