// The Python module pathclear: solve() on numpy arrays and read() of the text format.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "pathclear/pathclear.h"

namespace py = pybind11;

namespace pathclear::python {
namespace {

// A numpy array of `count` values of T at `data`, owned by `owner` (kept alive by the array).
template <class T>
py::array view_of(const T* data, size_t count, py::handle owner) {
  return py::array_t<T>({static_cast<py::ssize_t>(count)}, data, owner);
}

// `values` as a numpy array without a copy: the array owns them from here on.
template <class T, class Shown = T>
py::array array_of(std::vector<T>&& values) {
  auto* owned = new std::vector<T>(std::move(values));
  const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<Shown>({static_cast<py::ssize_t>(owned->size())},
                            reinterpret_cast<const Shown*>(owned->data()), owner);
}

// Why each query has its answer, as arrays with one entry per query.
struct Explanation {
  py::array answer;  // bool: True for "YES"
  py::array reason;  // str: "", "blocked-edge" or "time-outside"
  py::array x;       // int32: the blocking edge's end nearer the query's first node, or 0
  py::array y;       // int32: its other end, or 0
  py::array mark;    // int32: the edge's mark at the query's time, or 0
  py::array update;  // int32: the ordinal (from 1) of the update that gave it, or 0
};

// The records of `result` as arrays.
Explanation explanation_of(Result&& result) {
  const size_t count = result.records.size();
  std::vector<uint8_t> reason(count);
  std::vector<int32_t> x(count), y(count), mark(count), update(count);
  for (size_t i = 0; i < count; ++i) {
    const Record& r = result.records[i];
    reason[i] = static_cast<uint8_t>(r.reason);
    x[i] = r.x;
    y[i] = r.y;
    mark[i] = r.mark;
    update[i] = r.update;
  }
  const py::module_ numpy = py::module_::import("numpy");
  // The words of each Record::Reason, in its order, taken by each query's code.
  const py::object words = numpy.attr("array")(py::make_tuple("", "blocked-edge", "time-outside"));
  Explanation e;
  e.answer = array_of<uint8_t, bool>(std::move(result.answers));
  e.reason = words.attr("take")(array_of(std::move(reason)));
  e.x = array_of(std::move(x));
  e.y = array_of(std::move(y));
  e.mark = array_of(std::move(mark));
  e.update = array_of(std::move(update));
  return e;
}

// True when `e` tells of memory running short. The one place that tells it: raise() makes
// it MemoryError, as pybind11 makes a std::bad_alloc that leaves the module.
bool out_of_memory(const Error& e) { return e.kind() == Error::Kind::kOutOfMemory; }

// Raises the Python exception of `e`: MemoryError when memory ran short, ValueError for a
// faulty problem or call, OSError otherwise.
[[noreturn]] void raise(const Error& e) {
  if (e.rejected()) throw py::value_error(e.what());
  PyErr_SetString(out_of_memory(e) ? PyExc_MemoryError : PyExc_OSError, e.what());
  throw py::error_already_set();
}

// The integer `value` (an int, or anything with __index__, such as numpy's integers, but
// not a bool) between `least` and `most`; TypeError or ValueError naming the argument
// `name` otherwise, `range` saying what it may be.
int32_t integer_of(py::handle value, const char* name, int32_t least, int32_t most,
                   const char* range) {
  PyObject* index = PyBool_Check(value.ptr()) ? nullptr : PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an integer, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  const auto number = py::reinterpret_steal<py::int_>(index);
  if (number < py::int_(least) || number > py::int_(most)) {
    throw py::value_error(std::string(name) + " must be " + range + ", not " +
                          py::str(number.ptr()).cast<std::string>());
  }
  return number.cast<int32_t>();
}

py::object solve_arrays(py::handle nodes_given, py::handle edges, py::handle updates,
                        py::handle queries, py::handle threads_given, py::handle explain_given) {
  // A negative count is the library's to refuse, in the program's words.
  const int32_t nodes = integer_of(nodes_given, "nodes", std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max(), "a 32-bit integer");
  const std::string thread_counts = "None or 1 to " + std::to_string(kMostThreads);
  const int threads = threads_given.is_none()
                          ? 0
                          : integer_of(threads_given, "threads", 1, kMostThreads,
                                       thread_counts.c_str());
  if (!PyBool_Check(explain_given.ptr())) {
    throw py::type_error(std::string("explain must be True or False, not ") +
                         Py_TYPE(explain_given.ptr())->tp_name);
  }
  const bool explain = explain_given.ptr() == Py_True;
  const Rows e = rows_of(edges, "edges", Problem::kEdgeFields, "(nodes - 1, 2)");
  const Rows u = rows_of(updates, "updates", Problem::kUpdateFields, "(b, 4)");
  const Rows q = rows_of(queries, "queries", Problem::kQueryFields, "(c, 3)");
  const Problem problem = Problem::view(nodes, e.values, u.values, q.values);
  Result result;
  try {
    const py::gil_scoped_release unlocked;  // the arrays stay alive in e, u and q
    result = solve(problem, {threads, explain});
  } catch (const Error& error) {
    raise(error);
  }
  if (explain) return py::cast(explanation_of(std::move(result)));
  return array_of<uint8_t, bool>(std::move(result.answers));
}

py::tuple read_path(const std::string& path) {
  auto problem = std::make_unique<Problem>();
  try {
    const py::gil_scoped_release unlocked;
    *problem = read_file(path);
  } catch (const Error& error) {
    raise(error);
  }
  const Problem& p = *problem;
  // The arrays see the problem's own tables, which the capsule keeps until the last goes.
  const py::capsule owner(problem.release(), [](void* o) { delete static_cast<Problem*>(o); });
  const auto table = [&](std::span<const int32_t> values, size_t width) {
    return view_of(values.data(), values.size(), owner)
        .attr("reshape")(static_cast<py::ssize_t>(values.size() / width), width);
  };
  return py::make_tuple(p.nodes(), table(p.edges(), Problem::kEdgeFields),
                        table(p.updates(), Problem::kUpdateFields),
                        table(p.queries(), Problem::kQueryFields));
}

constexpr const char* kModuleDoc = R"(Answer timed questions about paths in a tree.

A tree over the nodes 1..n carries a mark on every edge, 0 at the start. An
update (t, w, x, y) raises, at time t, every mark on the path x..y to at least w;
a query (t, x, y) asks whether, at time t, every mark on the path x..y is below
t. The times 1 to 100000 are replayed in order, each time's updates before its
queries; a query at a time outside them is answered NO.

    >>> import numpy as np, pathclear
    >>> edges = np.array([[1, 2], [1, 3]])
    >>> pathclear.solve(3, edges, np.array([[2, 5, 2, 3]]), np.array([[1, 2, 3], [2, 2, 3]]))
    array([ True, False])

solve() takes the problem as integer numpy arrays and returns one answer per
query; read() reads a file in pathclear's text format into those arrays. Both
check the problem as the pathclear program checks its input, and raise
ValueError with the program's message at a fault. solve() releases the GIL
while it works, on threads of its own.
)";

constexpr const char* kSolveDoc = R"(solve(nodes, edges, updates, queries, *, threads=None, explain=False)

Answer each query of a problem: True for YES, False for NO.

nodes: the node count (0 stands for a single node, as in the text format).
edges: an integer array of shape (nodes - 1, 2), one edge (x, y) per row,
    together a tree over the nodes 1..nodes.
updates: an integer array of shape (b, 4), one update (t, w, x, y) per row:
    at time t, raise every edge on the path x..y to at least w.
queries: an integer array of shape (c, 3), one query (t, x, y) per row: at
    time t, is every edge on the path x..y below t?
threads: the most threads to use, 1 to 64; None lets pathclear choose. The
    answers never depend on it.
explain: also tell why each NO is NO.

The arrays (or anything numpy.asarray takes) may have any integer dtype and
any order; an int32 array in C order, aligned, is read where it lies, any
other is converted first. Each value is read once and checked as it is read,
so another thread that writes to an array meanwhile may change the answers or
the fault found, but not what is checked. An empty one, such as [], stands
for no rows. Returns a bool array with one answer per query, in order, or
with explain=True an Explanation.

Raises TypeError or ValueError, naming the argument, for an array of another
dtype or shape or a value outside the 32-bit integers, ValueError with
pathclear's message for a problem it rejects: a node outside 1..nodes, edges
that do not form a tree, and MemoryError when memory runs short.)";

constexpr const char* kReadDoc = R"(read(path)

Read a problem in pathclear's text format.

Returns (nodes, edges, updates, queries), the node count and int32 arrays of
shapes (nodes - 1, 2), (b, 4) and (c, 3), ready for solve(*read(path)).
Raises ValueError with pathclear's message, which names the line and column,
when the file is no valid problem, ValueError when the path holds a NUL byte,
OSError when the file cannot be read, and MemoryError when memory runs short.)";

constexpr const char* kExplanationDoc = R"(Why each query has its answer, as arrays with one entry per query.

answer: bool, True for YES.
reason: str, "" for YES, "blocked-edge" when an edge of the path has a mark
    of at least the query's time, "time-outside" when the query's time is
    outside 1..100000.
x, y: int32, the blocking edge's end nearer the query's first node, and its
    other end (0 unless blocked-edge).
mark: int32, the edge's mark at the query's time (0 unless blocked-edge).
update: int32, the ordinal from 1 of the update that gave the edge its mark
    (0 unless blocked-edge).

These are the fields of pathclear --explain --format=jsonl.)";

}  // namespace
}  // namespace pathclear::python

PYBIND11_MODULE(_pathclear, m) {
  using namespace pathclear::python;
  // The signatures are written at the head of the docstrings, in Python's own words.
  py::options options;
  options.disable_function_signatures();
  m.doc() = kModuleDoc;
  m.attr("__version__") = pathclear::version();
  py::class_<Explanation>(m, "Explanation", kExplanationDoc)
      .def_readonly("answer", &Explanation::answer, "bool array: True for YES")
      .def_readonly("reason", &Explanation::reason,
                    "str array: '', 'blocked-edge' or 'time-outside'")
      .def_readonly("x", &Explanation::x,
                    "int32 array: the blocking edge's end nearer the query's first node")
      .def_readonly("y", &Explanation::y, "int32 array: the blocking edge's other end")
      .def_readonly("mark", &Explanation::mark,
                    "int32 array: the blocking edge's mark at the query's time")
      .def_readonly("update", &Explanation::update,
                    "int32 array: the ordinal, from 1, of the update behind the mark")
      .def("__len__", [](const Explanation& e) { return py::len(e.answer); },
           "The number of queries.")
      .def("__repr__", [](const Explanation& e) {
        return "<pathclear.Explanation of " + std::to_string(py::len(e.answer)) + " queries>";
      });
  m.def("solve", &solve_arrays, kSolveDoc, py::arg("nodes"), py::arg("edges"),
        py::arg("updates"), py::arg("queries"), py::kw_only(), py::arg("threads") = py::none(),
        py::arg("explain") = py::bool_(false));
  m.def("read", &read_path, kReadDoc, py::arg("path"));
}
