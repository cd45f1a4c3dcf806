// Where the sweep is cut into parts of times: parts of about equal work, each swept on a
// store of its own.
#ifndef PATHCLEAR_TIME_PARTS_H_
#define PATHCLEAR_TIME_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/filing.h"

namespace pathclear {

// The first time of each of at most `wanted` (>= 1) parts of times of about equal work, an
// update of `s` counting `update_work` and a query of `q` one. The first part begins at
// kFirstTime; every part but the first holds events, and so does the first unless no time
// does. The k-th cut is the time before which the work comes nearest to k / wanted of all
// of it, on the side where it is reached or on the time before; it is left out when an
// earlier cut got there already: a part then holds one busy time whose work alone is more
// than 1 / wanted of all. Costs O(wanted log kLastTime).
std::vector<int32_t> even_parts(const Filed& s, const Filed& q, size_t wanted,
                                size_t update_work);

}  // namespace pathclear

#endif  // PATHCLEAR_TIME_PARTS_H_
