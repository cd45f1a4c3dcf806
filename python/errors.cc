/*
 * Turns the library's Error into a pending Python exception, and Python arguments into checked C++
 * values. raise() picks the exception from the error's kind and, for a rejected problem, fills its
 * attributes through group_name() and place_or_none(); input_error_type must be set before that.
 * Node and thread counts both end in integer_of(), which checks type and range, while threads_of()
 * first deals with None and strings. The code works on Python objects throughout, so its callers
 * hold the GIL.
 */
#include "errors.h"

#include <limits>
#include <string>

namespace pathclear::python {

namespace py = pybind11;

py::handle input_error_type;

namespace {

// The name of a problem's group in InputError.group: None for a fault of no member.
py::object group_name(Error::Group group) {
  switch (group) {
    case Error::Group::kNone: return py::none();
    case Error::Group::kEdge: return py::str("edge");
    case Error::Group::kUpdate: return py::str("update");
    case Error::Group::kQuery: return py::str("query");
  }
  // Reached by a value outside the cases above, so that every path returns an object.
  return py::none();
}

// `value` when it is above 0, else None: the library's 0 stands for "no such place".
py::object place_or_none(int64_t value) {
  return value > 0 ? py::object(py::int_(value)) : py::object(py::none());
}

}  // namespace

void raise(const Error& e, py::handle filename) {
  if (e.rejected()) {
    py::object error = py::reinterpret_borrow<py::object>(input_error_type)(e.what());
    error.attr("line") = place_or_none(e.line());
    error.attr("column") = place_or_none(e.column());
    error.attr("group") = group_name(e.group());
    error.attr("index") = place_or_none(e.index());
    PyErr_SetObject(input_error_type.ptr(), error.ptr());
    throw py::error_already_set();
  }
  if (e.kind() == Error::Kind::kOutOfMemory) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    throw py::error_already_set();
  }
  if (e.error_number() == 0) {
    PyErr_SetString(PyExc_OSError, e.what());
    throw py::error_already_set();
  }
  // OSError(errno, strerror, filename) is made as the errno's subclass, as open() makes it.
  const py::object os = py::module_::import("os");
  const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
      e.error_number(), os.attr("strerror")(e.error_number()), filename);
  // Calling OSError may give an instance of a subclass (ENOENT gives FileNotFoundError), so the
  // type is read from the object.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

int32_t integer_of(py::handle value, const char* name, int32_t least, int32_t most,
                   const char* range) {
  // Python's bool is an int and would pass PyNumber_Index, hence the test before it; null then
  // means a bool or a failed conversion.
  PyObject* index = PyBool_Check(value.ptr()) ? nullptr : PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an integer, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  const auto number = py::reinterpret_steal<py::int_>(index);
  // Compared as Python integers, so that 2**40 is refused with its own digits in the message and
  // the cast below cannot overflow.
  if (number < py::int_(least) || number > py::int_(most)) {
    throw py::value_error(std::string(name) + " must be " + range + ", not " +
                          py::str(number.ptr()).cast<std::string>());
  }
  return number.cast<int32_t>();
}

int threads_of(py::handle given) {
  if (given.is_none()) return 0;
  // Strings are taken before integer_of(), so "8" gets a ValueError that quotes it, not a
  // TypeError.
  if (PyUnicode_Check(given.ptr())) {
    if (given.cast<std::string>() == "auto") return 0;
    throw py::value_error("threads must be None, 0, \"auto\" or 1 to " +
                          std::to_string(kMostThreads) + ", not " +
                          py::repr(given).cast<std::string>());
  }
  const std::string counts = "None, 0, \"auto\" or 1 to " + std::to_string(kMostThreads);
  return integer_of(given, "threads", 0, kMostThreads, counts.c_str());
}

int32_t nodes_of(py::handle given) {
  return integer_of(given, "nodes", std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max(), "a 32-bit integer");
}

bool explain_of(py::handle given) {
  if (!PyBool_Check(given.ptr())) {
    throw py::type_error(std::string("explain must be True or False, not ") +
                         Py_TYPE(given.ptr())->tp_name);
  }
  return given.ptr() == Py_True;
}

}  // namespace pathclear::python
