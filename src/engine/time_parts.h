// Where the sweep is cut into parts of times, each swept on a store of its own: the cuts that
// make the largest part's work, its carried updates counted, as small as they can.
#ifndef PATHCLEAR_TIME_PARTS_H_
#define PATHCLEAR_TIME_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/filing.h"

namespace pathclear {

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

}  // namespace pathclear

#endif  // PATHCLEAR_TIME_PARTS_H_
