// The records of a solve as the module's Explanation: one numpy array per field.
#ifndef PATHCLEAR_PYTHON_EXPLANATION_H_
#define PATHCLEAR_PYTHON_EXPLANATION_H_

#include <pybind11/numpy.h>

#include "pathclear/pathclear.h"

namespace pathclear::python {

// Why each query has its answer, as arrays with one entry per query.
struct Explanation {
  pybind11::array answer;  // bool: True for "YES"
  pybind11::array reason;  // uint8: each query's Record::Reason, as pathclear.Reason names it
  pybind11::array x;       // int32: the blocking edge's end nearer the query's first node
  pybind11::array y;       // int32: its other end, or 0
  pybind11::array mark;    // int32: the edge's mark at the query's time, or 0
  pybind11::array update;  // int32: the ordinal (from 1) of the update that gave it, or 0
  pybind11::array line;    // int64: where that update's time is in the text read, or 0
  pybind11::array column;  // int64
};

// The records of `result` as arrays, its answers too; the result's tables are let go.
// Requires the GIL.
Explanation explanation_of(Result&& result);

}  // namespace pathclear::python

#endif  // PATHCLEAR_PYTHON_EXPLANATION_H_
