// The Python module pathclear: solve() on numpy arrays and read() of the text format.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "arrays.h"
#include "errors.h"
#include "explanation.h"
#include "parts.h"
#include "pathclear/pathclear.h"

namespace py = pybind11;

namespace pathclear::python {
namespace {

// A numpy array of `count` values of T at `data`, owned by `owner` (kept alive by the array).
template <class T>
py::array view_of(const T* data, size_t count, py::handle owner) {
  return py::array_t<T>({static_cast<py::ssize_t>(count)}, data, owner);
}


// The words of pathclear.Reason's members, in the order of Record::Reason's codes, and the
// words of --format=jsonl for each, which to_pandas() shows.
constexpr std::array<const char*, 3> kReasonNames = {"NONE", "BLOCKED_EDGE", "TIME_OUTSIDE"};
constexpr std::array<const char*, 3> kReasonWords = {"", "blocked-edge", "time-outside"};


// An Explanation's fields, in the order of its pickled state and of to_pandas()'s columns.
constexpr std::array<py::array Explanation::*, 8> kExplanationFields = {
    &Explanation::answer, &Explanation::reason, &Explanation::x,    &Explanation::y,
    &Explanation::mark,   &Explanation::update, &Explanation::line, &Explanation::column};
constexpr std::array<const char*, 8> kExplanationNames = {"answer", "reason", "x",    "y",
                                                          "mark",   "update", "line", "column"};
// The dtype of each field, checked when a pickled Explanation is taken back.
constexpr std::array<const char*, 8> kExplanationDtypes = {"bool",  "uint8", "int32", "int32",
                                                           "int32", "int32", "int64", "int64"};

// The arrays of `e`, in kExplanationFields' order, as pickle keeps them.
py::tuple state_of(const Explanation& e) {
  py::tuple state(kExplanationFields.size());
  for (size_t k = 0; k < kExplanationFields.size(); ++k) state[k] = e.*kExplanationFields[k];
  return state;
}

// The Explanation of `state`, once it is what state_of() makes: as many one-dimensional
// arrays of the fields' dtypes, all of one length. ValueError otherwise, so that no
// Explanation holds arrays that disagree.
Explanation explanation_of_state(const py::tuple& state) {
  if (state.size() != kExplanationFields.size()) {
    throw py::value_error("an Explanation is made of " +
                          std::to_string(kExplanationFields.size()) + " arrays, not " +
                          std::to_string(state.size()));
  }
  Explanation e;
  const auto fits = [&](size_t k) {
    if (!py::isinstance<py::array>(state[k]) || !py::isinstance<py::array>(state[0])) {
      return false;
    }
    const auto array = state[k].cast<py::array>();
    return array.ndim() == 1 && array.size() == state[0].cast<py::array>().size() &&
           py::str(array.dtype()).cast<std::string>() == kExplanationDtypes[k];
  };
  for (size_t k = 0; k < kExplanationFields.size(); ++k) {
    if (!fits(k)) {
      throw py::value_error(std::string("an Explanation's ") + kExplanationNames[k] +
                            " must be a 1-dimensional " + kExplanationDtypes[k] +
                            " array as long as its answer");
    }
    e.*kExplanationFields[k] = state[k].cast<py::array>();
  }
  return e;
}

// `e` as a pandas DataFrame, one row per query indexed by its ordinal from 1, as
// --format=jsonl numbers them; reason as a Categorical of the program's words.
py::object pandas_of(const Explanation& e) {
  const py::module_ pandas = py::module_::import("pandas");
  py::dict columns;
  for (size_t k = 0; k < kExplanationFields.size(); ++k) {
    columns[kExplanationNames[k]] = e.*kExplanationFields[k];
  }
  py::list words;
  for (const char* word : kReasonWords) words.append(word);
  columns["reason"] = pandas.attr("Categorical").attr("from_codes")(
      e.reason, py::arg("categories") = words);
  const py::object index = pandas.attr("RangeIndex")(1, py::len(e.answer) + 1,
                                                     py::arg("name") = "query");
  return pandas.attr("DataFrame")(columns, py::arg("index") = index);
}

// The words of each Options::Phase, in its order, that a progress callback is given.
constexpr std::array<const char*, 5> kPhaseWords = {"reading", "layout", "sorting by time",
                                                    "sweep", "explain"};

// How often the calling thread looks for a signal while a solve runs.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);

// What the thread that solves hands the calling thread, which waits for it: the progress
// heard since the calling thread last looked, and the end.
struct Handoff {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::vector<std::pair<Options::Phase, double>> heard;  // a phase's last share only

  void hear(Options::Phase phase, double share) {
    const std::lock_guard<std::mutex> hold(lock);
    if (!heard.empty() && heard.back().first == phase) {
      heard.back().second = share;
    } else {
      heard.emplace_back(phase, share);
    }
  }
};

// The address space a thread of the solve's own takes at most before the solve begins: its
// stack (the default, as std::thread makes it) and the C++ runtime's thread-local state,
// which the C library allocates at its first use, with room to spare.
constexpr uint64_t kThreadRoom = uint64_t{32} << 20;

// Whether a thread of the solve's own surely fits the address space the process may still
// map. Under a limit (RLIMIT_AS) that leaves less than kThreadRoom, the thread's stack may
// still be had, from the C library's cache of stacks, but not its thread-local state: the C
// library aborts the process when it finds no memory for that at its first use.
bool thread_fits() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return false;  // no telling: not worth the risk
  const auto page = static_cast<uint64_t>(std::max<long>(::sysconf(_SC_PAGESIZE), 1));
  return pages * page + kThreadRoom <= limit.rlim_cur;
}

// Calls `progress` (with the GIL held) with each phase and share in `heard`.
void tell_progress(py::handle progress,
                   const std::vector<std::pair<Options::Phase, double>>& heard) {
  for (const auto& [phase, share] : heard) {
    progress(kPhaseWords[static_cast<size_t>(phase)], share);
  }
}

// solve(problem, options) on a thread of its own while this one, which holds the GIL,
// waits without it and, every kSignalPoll, takes it to look for a signal (Ctrl-C) and to
// pass the progress heard to `progress` (None for none). A pending exception of a signal's
// handler, such as KeyboardInterrupt, or one that `progress` raises, stops the solve, which
// is waited for, and is raised. When no thread can be had, or may not fit (thread_fits()),
// solves on this one, without the GIL and without looking for signals, and passes the
// progress on at the end.
Result solve_interruptible(const Problem& problem, Options options, py::handle progress) {
  std::stop_source source;
  options.stop = source.get_token();
  Handoff handoff;
  if (!progress.is_none()) {
    options.progress = [&handoff](Options::Phase phase, double share) {
      handoff.hear(phase, share);
    };
  }
  Result result;
  std::exception_ptr failure;
  const auto run = [&] {
    try {
      result = solve(problem, options);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  std::optional<std::thread> solver;
  {
    const py::gil_scoped_release unlocked;  // the arrays stay alive in the caller's frame
    if (thread_fits()) {
      try {
        solver.emplace([&] {
          // The C++ runtime's thread-local state, which an exception needs, is made now,
          // while thread_fits() holds, rather than when the solve fails for want of memory.
          static_cast<void>(std::uncaught_exceptions());
          run();
          const std::lock_guard<std::mutex> hold(handoff.lock);
          handoff.done = true;
          handoff.ended.notify_all();
        });
      } catch (const std::system_error&) {  // no thread to be had
      }
    }
    if (!solver) {
      run();
      handoff.done = true;
    }
  }
  // On the way out by an exception, the solve is stopped and waited for, without the GIL:
  // its thread ends before what it uses here.
  struct Joiner {
    std::optional<std::thread>& solver;
    std::stop_source& source;
    ~Joiner() {
      if (!solver || !solver->joinable()) return;
      source.request_stop();
      const py::gil_scoped_release unlocked;
      solver->join();
    }
  } const joiner{solver, source};
  for (bool done = false; !done;) {
    std::vector<std::pair<Options::Phase, double>> heard;
    {
      const py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> hold(handoff.lock);
      handoff.ended.wait_for(hold, kSignalPoll, [&] { return handoff.done; });
      done = handoff.done;
      heard.swap(handoff.heard);
    }
    if (!heard.empty()) tell_progress(progress, heard);
    if (!done && PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  if (solver) {
    const py::gil_scoped_release unlocked;
    solver->join();
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

// The name of the capsule that owns a problem read(), which the arrays read() returns see.
constexpr const char* kProblemCapsule = "pathclear.Problem";

// The problem read() made that `array` views, found through its bases; null when it views
// none.
const Problem* read_problem_of(py::handle array) {
  for (py::handle base = array; base && !base.is_none();) {
    if (PyCapsule_IsValid(base.ptr(), kProblemCapsule) != 0) {
      return static_cast<const Problem*>(PyCapsule_GetPointer(base.ptr(), kProblemCapsule));
    }
    if (!py::isinstance<py::array>(base)) return nullptr;
    base = py::reinterpret_borrow<py::array>(base).base();
  }
  return nullptr;
}

// The problem to solve: the one read() made, with where its updates were read, when `nodes`
// and the rows are its own node count and tables, where they lie; else a view of the rows.
Problem problem_of(int32_t nodes, py::handle updates, const Rows& e, const Rows& u,
                   const Rows& q) {
  const Problem* read = read_problem_of(updates);
  // An empty table may lie anywhere.
  const auto same = [](std::span<const int32_t> rows, std::span<const int32_t> table) {
    return rows.size() == table.size() && (rows.empty() || rows.data() == table.data());
  };
  if (read != nullptr && read->nodes() == nodes && same(e.values, read->edges()) &&
      same(u.values, read->updates()) && same(q.values, read->queries())) {
    return *read;
  }
  return Problem::view(nodes, e.values, u.values, q.values);
}

py::object solve_arrays(py::handle nodes_given, py::handle edges, py::handle updates,
                        py::handle queries, py::handle threads_given, py::handle explain_given,
                        py::handle progress) {
  const int32_t nodes = nodes_of(nodes_given);
  const int threads = threads_of(threads_given);
  const bool explain = explain_of(explain_given);
  if (!progress.is_none() && PyCallable_Check(progress.ptr()) == 0) {
    throw py::type_error(std::string("progress must be callable or None, not ") +
                         Py_TYPE(progress.ptr())->tp_name);
  }
  const Rows e = rows_of(edges, "edges", Problem::kEdgeFields, "(nodes - 1, 2)");
  const Rows u = rows_of(updates, "updates", Problem::kUpdateFields, "(b, 4)");
  const Rows q = rows_of(queries, "queries", Problem::kQueryFields, "(c, 3)");
  const Problem problem = problem_of(nodes, updates, e, u, q);
  Result result;
  try {
    // The arrays stay alive in e, u and q.
    result = solve_interruptible(problem, {.threads = threads, .explain = explain}, progress);
  } catch (const Error& error) {
    raise(error);
  }
  if (explain) return py::cast(explanation_of(std::move(result)));
  return array_of<uint8_t, bool>(std::move(result.answers));
}

py::tuple read_path(py::handle path_given, py::handle places_given) {
  if (!PyBool_Check(places_given.ptr())) {
    throw py::type_error(std::string("places must be True or False, not ") +
                         Py_TYPE(places_given.ptr())->tp_name);
  }
  const ReadOptions options{.places = places_given.ptr() == Py_True};
  // os.fspath() takes str, bytes and os.PathLike, and raises TypeError for anything else;
  // a str is encoded as the file system encodes names, as open() does.
  const py::module_ os = py::module_::import("os");
  const py::object path = os.attr("fspath")(path_given);
  const std::string name =
      (PyBytes_Check(path.ptr()) ? path : os.attr("fsencode")(path)).cast<std::string>();
  auto problem = std::make_unique<Problem>();
  try {
    const py::gil_scoped_release unlocked;
    *problem = read_file(name, options);
  } catch (const Error& error) {
    raise(error, path);
  }
  const Problem& p = *problem;
  // The arrays see the problem's own tables, which the capsule keeps until the last goes;
  // solve() knows them by it (read_problem_of()).
  const auto owner = py::reinterpret_steal<py::object>(
      PyCapsule_New(problem.get(), kProblemCapsule, [](PyObject* capsule) {
        delete static_cast<Problem*>(PyCapsule_GetPointer(capsule, kProblemCapsule));
      }));
  if (!owner) throw py::error_already_set();
  static_cast<void>(problem.release());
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
InputError (a ValueError) with the program's message and the fault's place at
a fault. solve() releases the GIL
while it works, on threads of its own.
)";

constexpr const char* kSolveDoc = R"(solve(nodes, edges, updates, queries, *, threads=None, explain=False, progress=None)

Answer each query of a problem: True for YES, False for NO.

nodes: the node count (0 stands for a single node, as in the text format).
edges: an integer array of shape (nodes - 1, 2), one edge (x, y) per row,
    together a tree over the nodes 1..nodes.
updates: an integer array of shape (b, 4), one update (t, w, x, y) per row:
    at time t, raise every edge on the path x..y to at least w.
queries: an integer array of shape (c, 3), one query (t, x, y) per row: at
    time t, is every edge on the path x..y below t?
threads: the most threads to use, 1 to 64; None (the default), 0 or "auto"
    let pathclear choose, as 0 does in the C++ library and --threads=auto in
    the program. The answers never depend on it.
explain: also tell why each NO is NO.
progress: None, or a callable called as progress(phase, share) as the solve
    goes: phase is "reading", "layout", "sorting by time", "sweep" or
    "explain", share the part of it done, 0 to 1, never going back, and 1 last
    once the phase is over. It is called on the calling thread, with the GIL
    held, each time that thread looks for signals (see below) and has heard of
    progress; an exception it raises stops the solve and is raised.

The arrays (or anything numpy.asarray takes) may have any integer dtype and
any order; an int32 array in C order, aligned, is read where it lies, any
other is converted first. Each value is read once and checked as it is read,
so another thread that writes to an array meanwhile may change the answers or
the fault found, but not what is checked. An empty one, such as [], stands
for no rows. Returns a bool array with one answer per query, in order, or
with explain=True an Explanation.

Raises TypeError or ValueError, naming the argument, for an array of another
dtype or shape or a value outside the 32-bit integers, InputError (a
ValueError) with pathclear's message and the faulty member's group and index
for a problem it rejects: a node outside 1..nodes, edges that do not form a
tree, and MemoryError when memory runs short.

The solve runs on threads of its own while the calling thread waits for it,
looking for signals every 50 ms: Ctrl-C (SIGINT) stops it within a fraction
of a second, its threads all ended, and raises KeyboardInterrupt.)";

constexpr const char* kReadDoc = R"(read(path, *, places=False)

Read a problem in pathclear's text format.

path: a str, bytes or os.PathLike (such as a pathlib.Path).
places: also keep where each update's time was read, 16 bytes an update, so
    that solve(*read(path, places=True), explain=True) tells the line and
    column of the update behind each NO, as pathclear --explain does.

Returns (nodes, edges, updates, queries), the node count and int32 arrays of
shapes (nodes - 1, 2), (b, 4) and (c, 3), ready for solve(*read(path)).
The places go with the four as they are: given other arrays, or copies,
solve() tells no line or column.
Raises InputError (a ValueError) with pathclear's message and the fault's
line and column when the file is no valid problem, and without them when the
path holds a NUL byte; OSError of the errno's own kind when the file cannot
be opened or read (FileNotFoundError, PermissionError, IsADirectoryError...,
with errno and filename set, as open() raises them); MemoryError when memory
runs short.)";

constexpr const char* kInputErrorDoc = R"(A problem or a call that pathclear refuses (a ValueError).

str() is pathclear's message, as the program words it. The attributes tell
where the fault is, each None when it has no such place:
line, column: for read(), the line and the byte of that line, both from 1.
group: for solve(), the table of the faulty member: "edge", "update" or
    "query"; None for a fault of the whole problem, such as a row count.
index: for solve(), the member's row in that table, from 1 (row index + 1).)";

constexpr const char* kExplanationDoc = R"(Why each query has its answer, as arrays with one entry per query.

answer: bool, True for YES.
reason: uint8, a pathclear.Reason: NONE (0) for YES, BLOCKED_EDGE (1) when an
    edge of the path has a mark of at least the query's time, TIME_OUTSIDE (2)
    when the query's time is outside 1..100000. why.reason ==
    pathclear.Reason.BLOCKED_EDGE picks the blocked queries.
x, y: int32, the blocking edge's end nearer the query's first node, and its
    other end (0 unless BLOCKED_EDGE).
mark: int32, the edge's mark at the query's time (0 unless BLOCKED_EDGE).
update: int32, the ordinal from 1 of the update that gave the edge its mark
    (0 unless BLOCKED_EDGE).
line, column: int64, where that update's time is in the text read, both from
    1, for the four values read(path, places=True) returned given to solve();
    0 for any other problem.

These are the fields of pathclear --explain --format=jsonl. An Explanation
pickles, and to_pandas() makes it a pandas DataFrame.)";

constexpr const char* kReasonDoc = "Why a query has its answer: the codes of Explanation.reason.";

constexpr const char* kExplanationInitDoc = R"(Explanation(answer, reason, x, y, mark, update, line, column)

An explanation made again from its arrays, as pickle does: one-dimensional
arrays of one length with the dtypes of the fields. Raises ValueError for any
other.)";

constexpr const char* kToPandasDoc = R"(to_pandas()

The explanation as a pandas DataFrame: one row per query, indexed by its
ordinal from 1 (named "query", as --format=jsonl numbers them), a column per
field, reason as a Categorical of the program's words ("", "blocked-edge",
"time-outside"). Raises ImportError when pandas is not installed.)";

}  // namespace
}  // namespace pathclear::python

PYBIND11_MODULE(_pathclear, m) {
  using namespace pathclear::python;
  // The signatures are written at the head of the docstrings, in Python's own words.
  py::options options;
  options.disable_function_signatures();
  m.doc() = kModuleDoc;
  m.attr("__version__") = pathclear::version();
  // Its attributes as a class's, so that an InputError a caller makes has them too.
  const py::dict defaults;
  for (const char* name : {"line", "column", "group", "index"}) defaults[name] = py::none();
  input_error_type = PyErr_NewExceptionWithDoc("pathclear.InputError", kInputErrorDoc,
                                               PyExc_ValueError, defaults.ptr());
  if (input_error_type.ptr() == nullptr) throw py::error_already_set();
  m.attr("InputError") = input_error_type;
  // pathclear.Reason, an IntEnum, so that its members compare equal to the codes.
  py::list members;
  for (size_t k = 0; k < kReasonNames.size(); ++k) {
    members.append(py::make_tuple(kReasonNames[k], k));
  }
  const py::object reason = py::module_::import("enum").attr("IntEnum")(
      "Reason", members, py::arg("module") = "pathclear");
  reason.attr("__doc__") = kReasonDoc;
  m.attr("Reason") = reason;
  py::class_<Explanation>(m, "Explanation", kExplanationDoc)
      .def_readonly("answer", &Explanation::answer, "bool array: True for YES")
      .def_readonly("reason", &Explanation::reason,
                    "uint8 array of pathclear.Reason: NONE, BLOCKED_EDGE or TIME_OUTSIDE")
      .def_readonly("x", &Explanation::x,
                    "int32 array: the blocking edge's end nearer the query's first node")
      .def_readonly("y", &Explanation::y, "int32 array: the blocking edge's other end")
      .def_readonly("mark", &Explanation::mark,
                    "int32 array: the blocking edge's mark at the query's time")
      .def_readonly("update", &Explanation::update,
                    "int32 array: the ordinal, from 1, of the update behind the mark")
      .def_readonly("line", &Explanation::line,
                    "int64 array: the line of that update's time in the text read, or 0")
      .def_readonly("column", &Explanation::column,
                    "int64 array: the byte of that line where the time starts, or 0")
      .def("to_pandas", &pandas_of, kToPandasDoc)
      // Made again from its arrays, as pickle takes it back at every protocol (pybind11's
      // own pickling aborts the process under protocols 0 and 1).
      .def(py::init([](py::args arrays) { return explanation_of_state(arrays); }),
           kExplanationInitDoc)
      .def("__reduce__", [](py::handle self) {
        return py::make_tuple(py::type::of(self), state_of(self.cast<const Explanation&>()));
      })
      .def("__len__", [](const Explanation& e) { return py::len(e.answer); },
           "The number of queries.")
      .def("__repr__", [](const Explanation& e) {
        return "<pathclear.Explanation of " + std::to_string(py::len(e.answer)) + " queries>";
      });
  m.def("solve", &solve_arrays, kSolveDoc, py::arg("nodes"), py::arg("edges"),
        py::arg("updates"), py::arg("queries"), py::kw_only(), py::arg("threads") = py::none(),
        py::arg("explain") = py::bool_(false), py::arg("progress") = py::none());
  m.def("read", &read_path, kReadDoc, py::arg("path"), py::kw_only(),
        py::arg("places") = py::bool_(false));
  add_parts(m);
}
