// Integer numpy arrays checked and seen as the library's tables of rows of 32-bit integers.
//
// An array is copied only when its dtype, order or alignment is not that of the tables.
#ifndef PATHCLEAR_PYTHON_ARRAYS_H_
#define PATHCLEAR_PYTHON_ARRAYS_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace pathclear::python {

// A table of rows of 32-bit integers, one after another, and the array that holds them.
struct Rows {
  pybind11::array array;             // keeps the integers alive
  std::span<const int32_t> values;   // the rows, `width` integers each
};

// The array `object` (anything numpy.asarray takes) as rows of `width` integers. Throws
// TypeError unless its dtype is an integer one (not bool), and ValueError unless its shape is
// (k, width) or a value lies outside the 32-bit integers; the messages name the argument
// `name` and the shape it must have, `shape` (such as "(n - 1, 2)"), or the first value
// outside. A sequence of integers that numpy takes for floats or objects (for a large int,
// or a uint64 among ints) counts as integers too. An int32 array in C order, aligned, is
// seen as it is; any other is copied into one, each value read once and checked as read.
// An empty array of shape (0,) or (0, width), of any dtype, is no rows.
Rows rows_of(pybind11::handle object, const char* name, size_t width, const char* shape);

}  // namespace pathclear::python

#endif  // PATHCLEAR_PYTHON_ARRAYS_H_
