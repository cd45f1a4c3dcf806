// Integer numpy arrays as the library's tables of rows, and its vectors as numpy arrays.
//
// An array is copied only when its dtype, order or alignment is not that of the tables.
#ifndef PATHCLEAR_PYTHON_ARRAYS_H_
#define PATHCLEAR_PYTHON_ARRAYS_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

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

// `values` as a numpy array of Shown (of T's size) without a copy: the array owns them from
// here on.
template <class T, class Shown = T>
pybind11::array array_of(std::vector<T>&& values) {
  static_assert(sizeof(T) == sizeof(Shown));
  auto* owned = new std::vector<T>(std::move(values));
  const pybind11::capsule owner(owned,
                                [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return pybind11::array_t<Shown>({static_cast<pybind11::ssize_t>(owned->size())},
                                  reinterpret_cast<const Shown*>(owned->data()), owner);
}

}  // namespace pathclear::python

#endif  // PATHCLEAR_PYTHON_ARRAYS_H_
