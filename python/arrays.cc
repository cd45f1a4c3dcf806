#include "arrays.h"

#include <limits>
#include <string>

namespace pathclear::python {

namespace py = pybind11;

namespace {

// Throws ValueError when a value of the integer array `a` lies outside the 32-bit integers.
void check_range(const py::array& a, const char* name) {
  const py::dtype type = a.dtype();
  const bool wide = type.itemsize() > 4 || (type.kind() == 'u' && type.itemsize() == 4);
  if (!wide || a.size() == 0) return;
  for (const char* end : {"min", "max"}) {
    const py::int_ value(a.attr(end)());  // a Python int, whatever the dtype
    if (value < py::int_(std::numeric_limits<int32_t>::min()) ||
        value > py::int_(std::numeric_limits<int32_t>::max())) {
      throw py::value_error(std::string(name) + " holds " + py::str(value.ptr()).cast<std::string>() +
                            ", which is outside the 32-bit integers");
    }
  }
}

}  // namespace

Rows rows_of(py::handle object, const char* name, size_t width, const char* shape) {
  const py::module_ numpy = py::module_::import("numpy");
  const auto a = py::reinterpret_borrow<py::array>(numpy.attr("asarray")(object));
  Rows rows;
  if (a.size() == 0 && (a.ndim() == 1 || (a.ndim() == 2 && a.shape(1) == static_cast<py::ssize_t>(width)))) {
    rows.array = py::array_t<int32_t>(0);  // [] of no dtype in particular: no rows
    return rows;
  }
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error(std::string(name) + " must hold integers, not " +
                         std::string(py::str(a.dtype())));
  }
  if (a.ndim() != 2 || a.shape(1) != static_cast<py::ssize_t>(width)) {
    throw py::value_error(std::string(name) + " must have shape " + shape + ", not " +
                          py::str(a.attr("shape")).cast<std::string>());
  }
  check_range(a, name);
  // Every value fits 32 bits now, so the conversion, when there is one, is exact.
  rows.array = py::array_t<int32_t, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!rows.array) throw py::error_already_set();
  rows.values = {rows.array.data(), static_cast<size_t>(rows.array.size())};
  return rows;
}

}  // namespace pathclear::python
