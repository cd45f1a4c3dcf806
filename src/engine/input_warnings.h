// What an accepted input holds that is likely a mistake, counted as it is read.
#ifndef PATHCLEAR_INPUT_WARNINGS_H_
#define PATHCLEAR_INPUT_WARNINGS_H_

#include <cassert>
#include <cstdint>

namespace pathclear {

// Events at times the sweep never reaches, and input past the last counted query: answers
// that are right for the input but likely not for what its writer meant. Lines count from 1;
// a line of 0 stands for none.
struct InputWarnings {
  int64_t updates_outside = 0;       // updates at times outside the sweep's
  int64_t first_update_outside = 0;  // the line where the first of them begins
  int64_t queries_outside = 0;       // queries at times outside the sweep's
  int64_t first_query_outside = 0;   // the line where the first of them begins
  int64_t queries_counted = 0;       // the query count the header gives
  int64_t more_input_line = 0;       // where more than white space follows the last query

  // Counts an update outside the sweep's times that begins on `line`. Requires line >= 1.
  void update_outside(int64_t line) {
    assert(line >= 1);
    if (updates_outside++ == 0) first_update_outside = line;
  }
  // Counts a query outside the sweep's times that begins on `line`. Requires line >= 1.
  void query_outside(int64_t line) {
    assert(line >= 1);
    if (queries_outside++ == 0) first_query_outside = line;
  }
};

}  // namespace pathclear

#endif  // PATHCLEAR_INPUT_WARNINGS_H_
