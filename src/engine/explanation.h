// Why a query has its answer, as --explain tells it and the library gives it.
#ifndef PATHCLEAR_EXPLANATION_H_
#define PATHCLEAR_EXPLANATION_H_

#include <cstdint>

namespace pathclear {

// Why a query has its answer.
enum class Reason {
  kNone,         // the answer is "YES"
  kBlockedEdge,  // an edge of the path holds a mark of at least the query's time
  kTimeOutside,  // the query's time is outside the times swept
};

// What --explain tells of one query. Fields that do not apply to its reason are 0.
struct Explanation {
  Reason reason = Reason::kNone;
  int32_t x = 0;       // the blocking edge's end nearer the query's first node
  int32_t y = 0;       // its other end
  int32_t mark = 0;    // the edge's mark at the query's time
  int32_t update = 0;  // ordinal, in input order, of the update that gave the mark
  int64_t line = 0;    // where that update's time is in the input
  int64_t column = 0;
  int32_t time = 0;    // the query's time, for kTimeOutside
};

}  // namespace pathclear

#endif  // PATHCLEAR_EXPLANATION_H_
