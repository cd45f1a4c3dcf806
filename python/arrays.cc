#include "arrays.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pathclear::python {

namespace py = pybind11;

namespace {

// The flags that let numpy hand an int32 array over as it is: C order, aligned for int32_t.
constexpr int kInPlace =
    py::array::c_style | py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_;

// ValueError: `name` holds `value`, outside the 32-bit integers.
[[noreturn]] void refuse_value(const char* name, py::handle value) {
  throw py::value_error(std::string(name) + " holds " + py::str(value).cast<std::string>() +
                        ", which is outside the 32-bit integers");
}

// A new int32 array of shape (count, width), to be filled.
py::array_t<int32_t> new_rows(py::ssize_t count, size_t width) {
  return py::array_t<int32_t>({count, static_cast<py::ssize_t>(width)});
}

// The values of `a`, a 2-D array of T (aligned, in the machine's byte order, any strides),
// each read once and checked as read, as a new int32 array. Throws ValueError, naming
// `name`, at the first value (in row order) outside the 32-bit integers.
template <class T>
py::array_t<int32_t> narrowed(const py::array& a, const char* name) {
  const auto from = a.unchecked<T, 2>();
  py::array_t<int32_t> rows = new_rows(from.shape(0), static_cast<size_t>(from.shape(1)));
  int32_t* to = rows.mutable_data();
  for (py::ssize_t i = 0; i < from.shape(0); ++i) {
    for (py::ssize_t j = 0; j < from.shape(1); ++j) {
      const T value = from(i, j);
      if (!std::in_range<int32_t>(value)) refuse_value(name, py::int_(value));
      *to++ = static_cast<int32_t>(value);
    }
  }
  return rows;
}

// `a`, a 2-D array of a dtype that may hold values outside the 32-bit integers (int64,
// uint32, uint64), as an int32 array; ValueError as narrowed() says.
py::array_t<int32_t> narrowed_wide(py::array a, const char* name) {
  if (!a.dtype().attr("isnative").cast<bool>() ||
      (a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
    // A copy in the machine's byte order, aligned: the one read of the caller's memory.
    const py::object native = a.dtype().attr("newbyteorder")("=");
    a = py::reinterpret_borrow<py::array>(
        py::module_::import("numpy").attr("require")(a, native, "A"));
  }
  const py::dtype type = a.dtype();
  if (type.kind() == 'i') return narrowed<int64_t>(a, name);
  if (type.itemsize() == 4) return narrowed<uint32_t>(a, name);
  return narrowed<uint64_t>(a, name);
}

// The rows of `given`, which is no numpy array and which numpy took for floats or objects,
// when every value of it is an integer (an int, or anything with __index__, but not a
// bool): numpy takes ints for objects when one is beyond 64 bits, and for floats when one
// is beyond 63 bits or a numpy uint64 is among them. Nothing when a value is no integer.
// Throws ValueError, as rows_of() does, when the shape is not (k, width) or a value lies
// outside the 32-bit integers.
std::optional<Rows> rows_of_integers(py::handle given, const char* name, size_t width,
                                     const char* shape) {
  const py::module_ numpy = py::module_::import("numpy");
  const auto objects = py::reinterpret_borrow<py::array>(
      numpy.attr("asarray")(given, py::arg("dtype") = numpy.attr("object_")));
  std::vector<py::int_> values;
  for (const py::handle value : objects.attr("ravel")()) {
    PyObject* index = PyBool_Check(value.ptr()) ? nullptr : PyNumber_Index(value.ptr());
    if (index == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    values.push_back(py::reinterpret_steal<py::int_>(index));
  }
  if (objects.ndim() != 2 || objects.shape(1) != static_cast<py::ssize_t>(width)) {
    throw py::value_error(std::string(name) + " must have shape " + shape + ", not " +
                          py::str(objects.attr("shape")).cast<std::string>());
  }
  py::array_t<int32_t> array = new_rows(objects.shape(0), width);
  int32_t* to = array.mutable_data();
  const py::int_ least(std::numeric_limits<int32_t>::min());
  const py::int_ most(std::numeric_limits<int32_t>::max());
  for (const py::int_& value : values) {
    if (value < least || value > most) refuse_value(name, value);
    *to++ = value.cast<int32_t>();
  }
  Rows rows;
  rows.values = {array.data(), static_cast<size_t>(array.size())};
  rows.array = std::move(array);
  return rows;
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
    if (!py::isinstance<py::array>(object) && (kind == 'f' || kind == 'O')) {
      if (std::optional<Rows> integers = rows_of_integers(object, name, width, shape)) {
        return std::move(*integers);
      }
    }
    throw py::type_error(std::string(name) + " must hold integers, not " +
                         std::string(py::str(a.dtype())));
  }
  if (a.ndim() != 2 || a.shape(1) != static_cast<py::ssize_t>(width)) {
    throw py::value_error(std::string(name) + " must have shape " + shape + ", not " +
                          py::str(a.attr("shape")).cast<std::string>());
  }
  const py::dtype type = a.dtype();
  if (type.itemsize() > 4 || (kind == 'u' && type.itemsize() == 4)) {
    rows.array = narrowed_wide(a, name);
  } else {
    // Every value fits 32 bits, so the conversion, when there is one, is exact; an array
    // already of int32_t in C order, aligned, is seen where it lies.
    rows.array = py::array_t<int32_t, kInPlace>::ensure(a);
    if (!rows.array) throw py::error_already_set();
  }
  rows.values = {static_cast<const int32_t*>(rows.array.data()),
                 static_cast<size_t>(rows.array.size())};
  return rows;
}

}  // namespace pathclear::python
