// The warnings that tell of what an accepted input holds that is likely a mistake.
#ifndef PATHCLEAR_WARNINGS_H_
#define PATHCLEAR_WARNINGS_H_

#include <string>

#include "engine/input_warnings.h"

namespace pathclear {

// One "pathclear: warning: ..." line, newline included, for each kind of mistake `w` counts,
// in the order updates, queries, input after the last query; empty when it counts none.
std::string warning_lines(const InputWarnings& w);

}  // namespace pathclear

#endif  // PATHCLEAR_WARNINGS_H_
