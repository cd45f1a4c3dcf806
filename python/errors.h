// The module's faults: the library's Errors raised as Python exceptions, and checked arguments.
#ifndef PATHCLEAR_PYTHON_ERRORS_H_
#define PATHCLEAR_PYTHON_ERRORS_H_

#include <pybind11/pybind11.h>

#include <cstdint>

#include "pathclear/pathclear.h"

namespace pathclear::python {

// The module's InputError, made at import (a ValueError, so that callers who catch that
// keep working). Its one reference is held for the life of the process, as pybind11 holds
// the exception types it registers: raise() meets errors where no module is at hand.
extern pybind11::handle input_error_type;

// Raises the Python exception of `e`: MemoryError when memory ran short; InputError, with
// the fault's line, column, group and index, for a faulty problem or call; for a file that
// could not be read, OSError of the errno's own subclass (FileNotFoundError, ...) with
// `filename` when the errno is known, OSError with the library's message otherwise.
// Requires the GIL and input_error_type made.
[[noreturn]] void raise(const Error& e, pybind11::handle filename = pybind11::none());

// The integer `value` (an int, or anything with __index__, such as numpy's integers, but
// not a bool) between `least` and `most`; TypeError or ValueError naming the argument
// `name` otherwise, `range` saying what it may be.
int32_t integer_of(pybind11::handle value, const char* name, int32_t least, int32_t most,
                   const char* range);

// The thread count of solve()'s `threads`: None, 0 and "auto" all let the library choose
// (0, as in Options::threads and the program's --threads=auto), else 1 to kMostThreads.
// TypeError or ValueError otherwise.
int threads_of(pybind11::handle given);

// The node count argument, any 32-bit integer: a negative one is the library's to refuse,
// in its own words. TypeError or ValueError otherwise.
int32_t nodes_of(pybind11::handle given);

// The explain argument, which must be a bool; TypeError otherwise.
bool explain_of(pybind11::handle given);

}  // namespace pathclear::python

#endif  // PATHCLEAR_PYTHON_ERRORS_H_
