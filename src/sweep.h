// The sweep over times: events filed by time, the plan of the parts the sweep is cut into,
// and each part swept on a mark store of its own.
#ifndef PATHCLEAR_SWEEP_H_
#define PATHCLEAR_SWEEP_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common.h"
#include "input.h"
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

// The updates filed by time as (first position, second position, raise value), where
// `position` gives each node's position. Those outside the sweep's times are left out.
// The updates are cut into `shares` (at least 1) slices filed side by side, each on a
// thread; what is filed does not depend on it.
Filed file_updates(const std::vector<Update>& updates, const std::vector<int32_t>& position,
                   size_t shares = 1);

// The queries filed by time as (first position, second position, ordinal), the ordinal of
// queries[i] being i + 1. Those outside the sweep's times are left out. Shared as above.
Filed file_queries(const std::vector<Query>& queries, const std::vector<int32_t>& position,
                   size_t shares = 1);

// The first time of each part when the sweep is cut into at most `wanted` parts of times
// that go to separate threads. A part that begins at time a first applies the earlier
// updates whose value is a or more, so its work is counted as those plus its own events; the
// cuts make the largest part's work as small as they can. Fewer parts come back when more
// would not make the largest smaller; the first part always begins at kFirstTime.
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
