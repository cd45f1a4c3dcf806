// The module's functions of parts of times: largest_raises(), solve_part(), split_by_time()
// and PartTree.
#ifndef PATHCLEAR_PYTHON_PARTS_H_
#define PATHCLEAR_PYTHON_PARTS_H_

#include <pybind11/pybind11.h>

namespace pathclear::python {

// Adds largest_raises(), solve_part(), split_by_time() and the class PartTree to the module
// `m`. Requires m's Explanation and InputError made first: solve_part(explain=True) returns
// the one and faults raise the other.
void add_parts(pybind11::module_& m);

}  // namespace pathclear::python

#endif  // PATHCLEAR_PYTHON_PARTS_H_
