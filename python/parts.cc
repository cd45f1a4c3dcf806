/*
 * Binds the library's work on separate spans of time to Python: the raises that updates leave on
 * edges, the answers of one span from carried marks, a reusable laid-out tree, and a splitter of
 * event tables by time. The functions that run the solver first turn their Python arguments into
 * checked arrays, then drop the GIL for the library call and take it back before building a result
 * or a Python exception. Spans given to the library only view those arrays, so their owners are
 * declared outside the unlocked block. The pieces chain: split rows by cuts, sweep the parts,
 * combine their raises by maximum, then settle later parts' answers against those marks.
 */
#include "parts.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "errors.h"
#include "explanation.h"
#include "pathclear/pathclear.h"

namespace py = pybind11;

namespace pathclear::python {
namespace {

// The marks argument as integers: a one-dimensional integer array, checked as rows_of()
// checks a table of rows of one. Their count is the library's to check against the tree.
Rows marks_of(py::handle given) {
  // The borrow takes a reference of its own, so `a` outlives the temporary that asarray()
  // returned.
  const auto a = py::reinterpret_borrow<py::array>(
      py::module_::import("numpy").attr("asarray")(given));
  // Checked before the reshape below, which would otherwise flatten a (2, 3) table into 6 marks,
  // or accept a lone number as one mark.
  if (a.ndim() != 1) {
    throw py::value_error("marks must have shape (nodes - 1,), not " +
                          py::str(a.attr("shape")).cast<std::string>());
  }
  // Marks [3, 0, 7] become three rows of one column, the form rows_of() takes with width 1. An
  // empty array becomes shape (0, 1), as a tree of one node needs.
  return rows_of(a.attr("reshape")(-1, 1), "marks", 1, "(nodes - 1,)");
}

// Runs the module-level largest_raises(): the tree is described by the arguments and used for this
// call alone, where tree_raises_of() works on a PartTree already laid out.
py::array largest_raises_of(py::handle nodes_given, py::handle edges, py::handle updates) {
  const int32_t nodes = nodes_of(nodes_given);
  const Rows e = rows_of(edges, "edges", Problem::kEdgeFields, "(nodes - 1, 2)");
  const Rows u = rows_of(updates, "updates", Problem::kUpdateFields, "(b, 4)");
  // The query table is left empty, as raises depend on the updates alone. `problem` looks into e
  // and u, which are declared before it and so destroyed after it.
  const Problem problem = Problem::view(nodes, e.values, u.values, {});
  // Declared outside the try so that the numbers survive the unlocked block; array_of() makes a
  // Python object of them and needs the GIL back.
  std::vector<int32_t> raises;
  try {
    const py::gil_scoped_release unlocked;  // the arrays stay alive in e and u
    raises = largest_raises(problem);
  } catch (const Error& error) {
    // Unwinding has destroyed `unlocked` by now, so the GIL is held again, as raising a Python
    // exception requires. A catch placed inside the unlocked scope would lose that.
    raise(error);
  }
  return array_of(std::move(raises));
}

// Answers one part's queries from the marks carried into it. All seven arguments are read while
// the GIL is held; the library then sees plain numbers and spans only. The return type is a
// general object because `explain` decides between an explanation and a bool array.
py::object solve_part_of(py::handle nodes_given, py::handle edges, py::handle marks_given,
                         py::handle updates, py::handle queries, py::handle threads_given,
                         py::handle explain_given) {
  const int32_t nodes = nodes_of(nodes_given);
  const int threads = threads_of(threads_given);
  const bool explain = explain_of(explain_given);
  const Rows e = rows_of(edges, "edges", Problem::kEdgeFields, "(nodes - 1, 2)");
  const Rows m = marks_of(marks_given);
  const Rows u = rows_of(updates, "updates", Problem::kUpdateFields, "(b, 4)");
  const Rows q = rows_of(queries, "queries", Problem::kQueryFields, "(c, 3)");
  const Problem problem = Problem::view(nodes, e.values, u.values, q.values);
  Result result;
  try {
    const py::gil_scoped_release unlocked;  // the arrays stay alive in e, m, u and q
    result = solve_part(problem, m.values, {threads, explain});
  } catch (const Error& error) {
    raise(error);
  }
  // Takes the whole result, while the line below takes only its answers. Just one of the two moves
  // runs, so neither reads a moved-from value.
  if (explain) return py::cast(explanation_of(std::move(result)));
  return array_of<uint8_t, bool>(std::move(result.answers));
}

// A PartTree of the arguments, laid out without the GIL.
PartTree part_tree_of(py::handle nodes_given, py::handle edges) {
  const int32_t nodes = nodes_of(nodes_given);
  const Rows e = rows_of(edges, "edges", Problem::kEdgeFields, "(nodes - 1, 2)");
  try {
    const py::gil_scoped_release unlocked;  // the array stays alive in e
    // The tree is built directly as the return value while unlocked, and the GIL is taken back as
    // the scope ends, before pybind11 wraps the tree in a Python object.
    return PartTree(nodes, e.values);
  } catch (const Error& error) {
    raise(error);
  }
}

// The tree's edges as an int32 array of shape (nodes - 1, 2), a copy.
py::array edges_of(const PartTree& tree) {
  // A view into the tree's own storage; the vector built from it below keeps the Python array
  // independent of the tree's lifetime.
  const std::span<const int32_t> rows = tree.edges();
  // The flat list x1 y1 x2 y2 ... is folded into pairs: 4 numbers give shape (2, 2), and a tree
  // without edges gives (0, 2), still a table of two columns.
  return array_of(std::vector<int32_t>(rows.begin(), rows.end()))
      .attr("reshape")(-1, 2)
      .cast<py::array>();
}

// Needs no nodes or edges, as the tree holds them. The tree is taken as const because other Python
// threads may call into the same object while the GIL is released here.
py::array tree_raises_of(const PartTree& tree, py::handle updates) {
  const Rows u = rows_of(updates, "updates", Problem::kUpdateFields, "(b, 4)");
  std::vector<int32_t> raises;
  try {
    const py::gil_scoped_release unlocked;  // the array stays alive in u
    raises = tree.largest_raises(u.values);
  } catch (const Error& error) {
    raise(error);
  }
  return array_of(std::move(raises));
}

// The method form of solve_part_of(), with the same argument checks and the same two kinds of
// result, but with the three tables passed to the tree separately rather than gathered in a
// Problem.
py::object tree_solve_part_of(const PartTree& tree, py::handle marks_given, py::handle updates,
                              py::handle queries, py::handle threads_given,
                              py::handle explain_given) {
  const int threads = threads_of(threads_given);
  const bool explain = explain_of(explain_given);
  const Rows m = marks_of(marks_given);
  const Rows u = rows_of(updates, "updates", Problem::kUpdateFields, "(b, 4)");
  const Rows q = rows_of(queries, "queries", Problem::kQueryFields, "(c, 3)");
  Result result;
  try {
    const py::gil_scoped_release unlocked;  // the arrays stay alive in m, u and q
    result = tree.solve_part(m.values, u.values, q.values, {threads, explain});
  } catch (const Error& error) {
    raise(error);
  }
  if (explain) return py::cast(explanation_of(std::move(result)));
  return array_of<uint8_t, bool>(std::move(result.answers));
}

// A table given as one array or as a list or tuple of arrays, each checked as
// rows_of() checks a table, and the spans the library takes of them.
struct TablesGiven {
  std::vector<Rows> rows;
  std::vector<std::span<const int32_t>> spans;
};

// Keeps the checked arrays beside the spans that view them, so a caller must hold the whole
// TablesGiven for as long as the library reads the spans.
TablesGiven tables_of(py::handle given, const char* name, size_t width, const char* shape) {
  TablesGiven tables;
  // Only a list or tuple counts as several tables, so a nested list such as [[1, 2, 3]] is read as
  // one table per inner item, not as a single table. An empty list gives no tables at all.
  if (py::isinstance<py::list>(given) || py::isinstance<py::tuple>(given)) {
    for (const py::handle one : given) tables.rows.push_back(rows_of(one, name, width, shape));
  } else {
    tables.rows.push_back(rows_of(given, name, width, shape));
  }
  // Taken in a second pass, once `rows` has stopped growing, and in the same order, so spans[k]
  // views the table of rows[k].
  for (const Rows& r : tables.rows) tables.spans.push_back(r.values);
  return tables;
}

// Takes no marks, so calls for different parts do not wait on one another. The pair it returns
// feeds the later steps: the answers go to tree_meet_marks_of(), the raises into the marks of the
// parts that follow.
py::tuple tree_sweep_alone_of(const PartTree& tree, py::handle updates, py::handle queries,
                              py::handle threads_given) {
  const int threads = threads_of(threads_given);
  const TablesGiven u = tables_of(updates, "updates", Problem::kUpdateFields, "(b, 4)");
  const TablesGiven q = tables_of(queries, "queries", Problem::kQueryFields, "(c, 3)");
  PartTree::Alone alone;
  try {
    const py::gil_scoped_release unlocked;  // the arrays stay alive in u and q
    alone = tree.sweep_alone(u.spans, q.spans, threads);
  } catch (const Error& error) {
    raise(error);
  }
  return py::make_tuple(array_of<uint8_t, bool>(std::move(alone.answers)),
                        array_of(std::move(alone.raises)));
}

// The second step after tree_sweep_alone_of(): it needs the queries again, for their times and
// paths, but not the updates, whose effect is already in the answers.
py::array tree_meet_marks_of(const PartTree& tree, py::handle marks_given, py::handle queries,
                             py::handle answers_given) {
  const Rows m = marks_of(marks_given);
  const TablesGiven q = tables_of(queries, "queries", Problem::kQueryFields, "(c, 3)");
  const auto a = py::reinterpret_borrow<py::array>(
      py::module_::import("numpy").attr("asarray")(answers_given));
  // Kind 'b' is numpy's bool, one byte per item. Another type must be stopped here, since the byte
  // view below would reinterpret its storage instead of converting its values.
  if (a.ndim() != 1 || a.dtype().kind() != 'b') {
    throw py::type_error("answers must be a one-dimensional array of bools, not " +
                         py::str(a.dtype()).cast<std::string>() + " of shape " +
                         py::str(a.attr("shape")).cast<std::string>());
  }
  // The view relabels the bools as bytes without changing them. A strided input, such as
  // answers[::2], is then copied into contiguous memory, because the span below assumes that items
  // lie side by side.
  const auto flat = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(
      a.attr("view")("uint8"));
  std::vector<uint8_t> met;
  try {
    const py::gil_scoped_release unlocked;  // the arrays stay alive in m, q and flat
    met = tree.meet_marks(m.values, q.spans,
                          std::span<const uint8_t>(flat.data(), static_cast<size_t>(flat.size())));
  } catch (const Error& error) {
    raise(error);
  }
  return array_of<uint8_t, bool>(std::move(met));
}

// The rows of a table by part of times, for split_by_time(): per part the rows of that
// part, in their order, and the part of every row, as unsigned integers of `Part`. With
// `blocking_only`, rows t w x y that can block no query are counted in no part's rows.
template <class Part>
py::tuple split_rows(const int32_t* rows, size_t count, size_t width,
                     const std::vector<int64_t>& cuts, bool blocking_only) {
  // n cuts make n + 1 parts, numbered 0 to n; with no cuts, part 0 holds every time.
  const size_t parts = cuts.size() + 1;
  // The first pass records its decisions here and in `kept`, and the second copies by them, so the
  // space each table is given matches what is written into it.
  std::vector<Part> part_of(count);
  std::vector<uint8_t> kept(count, 1);
  std::vector<size_t> sizes(parts, 0);
  {
    const py::gil_scoped_release unlocked;  // the caller's arrays are kept alive
    // The part of each time of 0..kLastTime looked up; any other found by a search.
    constexpr int32_t kTimes = 100'001;
    // Trades one search per row for one per possible time, which pays off on long tables. The
    // table has 100,001 entries whatever the row count.
    std::vector<Part> of_time(kTimes);
    for (int32_t t = 0; t < kTimes; ++t) {
      // The part of a time is the number of cuts at or before it. With cuts 10, 10, 20, time 9
      // gives 0, time 10 gives 2 and time 20 gives 3; part 1 stays empty.
      of_time[static_cast<size_t>(t)] =
          static_cast<Part>(std::upper_bound(cuts.begin(), cuts.end(), t) - cuts.begin());
    }
    for (size_t i = 0; i < count; ++i) {
      // Read once: the part and whether the row is kept are what the copy follows.
      const int32_t t = rows[i * width];
      const Part part = t >= 0 && t < kTimes
          ? of_time[static_cast<size_t>(t)]
          : static_cast<Part>(std::upper_bound(cuts.begin(), cuts.end(), t) - cuts.begin());
      // Set before the filter below, so a row left out of the tables still has its part reported.
      part_of[i] = part;
      // A row (5, 4, x, y) is dropped since 4 < 5, while (5, 5, x, y) stays. The second column is
      // read only when `blocking_only` is set, for which split_by_time_of() insists on four
      // columns.
      if (blocking_only && !(t >= 1 && t < kTimes && rows[i * width + 1] >= t)) {
        kept[i] = 0;
        continue;
      }
      ++sizes[part];
    }
  }
  // Python objects can be made only with the GIL held, so the allocation sits between the two
  // unlocked passes.
  py::list tables;
  std::vector<int32_t*> into(parts);
  for (size_t k = 0; k < parts; ++k) {
    py::array_t<int32_t> table({static_cast<py::ssize_t>(sizes[k]), static_cast<py::ssize_t>(width)});
    // A write cursor into the table's memory. The list keeps the table alive after the local
    // handle goes, so the pointer stays valid through the copy.
    into[k] = table.mutable_data();
    tables.append(table);
  }
  py::array_t<Part> part_array(static_cast<py::ssize_t>(count));
  Part* const part_out = part_array.mutable_data();
  {
    const py::gil_scoped_release unlocked;
    for (size_t i = 0; i < count; ++i) {
      const Part part = part_of[i];
      part_out[i] = part;
      if (kept[i] == 0) continue;
      std::copy_n(rows + i * width, width, into[part]);
      // Moving on by one row keeps the input order within the part. The cursor ends exactly at the
      // table's end, as sizes[part] counted these same rows.
      into[part] += width;
    }
  }
  return py::make_tuple(tables, part_array);
}

// Checks everything split_rows() relies on, namely a time column, contiguous aligned int32 rows
// and sorted cuts, then picks the integer type for the part numbers.
py::tuple split_by_time_of(py::handle rows_given, py::handle cuts_given,
                           py::handle blocking_given) {
  if (!py::isinstance<py::bool_>(blocking_given)) {
    throw py::type_error("blocking_only must be True or False");
  }
  const bool blocking_only = blocking_given.cast<bool>();
  const py::module_ numpy = py::module_::import("numpy");
  const auto given = py::reinterpret_borrow<py::array>(numpy.attr("asarray")(rows_given));
  // Compares with the native int32 type itself, so int64 or byte-swapped rows are refused, not
  // converted.
  if (given.ndim() != 2 || !given.dtype().is(py::dtype::of<int32_t>())) {
    throw py::type_error("rows must be an int32 array of shape (k, w), not " +
                         py::str(given.dtype()).cast<std::string>() + " of shape " +
                         py::str(given.attr("shape")).cast<std::string>());
  }
  // split_rows() reads the first number of each row as its time; a width of 0 would leave nothing
  // to read.
  if (given.shape(1) < 1) throw py::value_error("rows must have a column of times");
  if (blocking_only && given.shape(1) != 4) {
    throw py::value_error("blocking_only takes updates, rows of 4 columns t w x y");
  }
  // Rows already contiguous in C order are used in place; a transposed or sliced array is copied,
  // since split_rows() finds row i at i * width.
  auto rows = py::array_t<int32_t, py::array::c_style>::ensure(given);
  if (reinterpret_cast<uintptr_t>(rows.data()) % alignof(int32_t) != 0) {
    // An array over a byte buffer (as a Dask worker receives them) may lie off its
    // alignment, where its integers cannot be read in place; a copy lies on it.
    rows = py::array_t<int32_t, py::array::c_style>::ensure(numpy.attr("array")(given));
  }
  const auto cut_array = py::reinterpret_borrow<py::array>(numpy.attr("asarray")(cuts_given));
  // An empty Python list becomes a float64 array in numpy, so the type is looked at only when
  // there are cuts; [] then means a single part.
  if (cut_array.ndim() != 1 || (cut_array.size() > 0 && cut_array.dtype().kind() != 'i' &&
                                cut_array.dtype().kind() != 'u')) {
    throw py::type_error("cuts must be a one-dimensional array of integers");
  }
  // Wider than the times, so a cut beyond the int32 range, such as 3000000000, still compares
  // correctly and simply lies after every time.
  std::vector<int64_t> cuts;
  for (const py::handle cut : cut_array) cuts.push_back(cut.cast<int64_t>());
  // The binary search in split_rows() needs sorted cuts. Equal neighbours are allowed and make an
  // empty part.
  for (size_t k = 1; k < cuts.size(); ++k) {
    if (cuts[k] < cuts[k - 1]) throw py::value_error("cuts must not decrease");
  }
  const auto count = static_cast<size_t>(rows.shape(0));
  const auto width = static_cast<size_t>(rows.shape(1));
  // Points into `rows`, which lives until this function returns and so covers both unlocked
  // passes.
  const int32_t* const values = rows.data();
  // The largest part number equals the number of cuts: 255 cuts still fit a byte, with parts 0 to
  // 255, while 256 cuts need 16 bits.
  if (cuts.size() < size_t{1} << 8) {
    return split_rows<uint8_t>(values, count, width, cuts, blocking_only);
  }
  // By the same count, 65535 cuts are the most that 16 bits can number.
  if (cuts.size() < size_t{1} << 16) {
    return split_rows<uint16_t>(values, count, width, cuts, blocking_only);
  }
  return split_rows<uint32_t>(values, count, width, cuts, blocking_only);
}

constexpr const char* kSplitByTimeDoc = R"(split_by_time(rows, cuts, *, blocking_only=False)

The rows of a table cut by time into parts: counted by part, then each copied once.

rows: an int32 array of shape (k, w), w >= 1, the time of each row in its
    first column: a table of updates or of queries, or a table of one.
cuts: integers T1 <= T2 <= ...: the first time of each part but the
    first, which holds the rows of every time before T1; part j the rows of
    times from its cut up to the next (none when the next is the same).
blocking_only: for updates (rows t w x y), leave out of the tables those
    that can block no query: a time outside 1..100000, or a value below
    its time. solve() and every part pass over them.

Returns (tables, parts): a list of len(cuts) + 1 int32 arrays of shape
(., w), each part's rows in their order, and the part of every row, as the
smallest unsigned integers that hold len(cuts) + 1, so that each part's
answers can be put back in the rows' order (the rows left out given theirs
too). Runs without the GIL.)";

constexpr const char* kPartTreeDoc = R"(PartTree(nodes, edges)

A tree laid out once, for the parts of times of problems on it.

nodes, edges: as solve() takes them; checked as solve() checks them, and
    raising as it does. The edges are copied, and the tree laid out, at once.

Its largest_raises() and solve_part() are those of the module, the tree's
nodes and edges given, without laying the tree out again at each call;
sweep_alone() and meet_marks() are solve_part() in two steps, the first of
which needs no marks. It may be used from several threads at once; it
pickles as its nodes and edges, and is laid out again where it is unpickled.)";

constexpr const char* kTreeRaisesDoc = R"(largest_raises(updates)

pathclear.largest_raises(nodes, edges, updates) of this tree.)";

constexpr const char* kTreeSolvePartDoc = R"(solve_part(marks, updates, queries, *, threads=None, explain=False)

pathclear.solve_part(nodes, edges, marks, updates, queries) of this tree.
With explain=True the tree is laid out again, as solve_part() does.)";

constexpr const char* kTreeSweepAloneDoc = R"(sweep_alone(updates, queries, *, threads=None)

A part of times swept alone, as if no update came before it.

updates, queries: a part's events, each an array as solve() takes it, or a
    list or tuple of such arrays, their rows taken one array after another
    as one table (rows numbered so in faults), without joining them.
threads: as solve() takes them.

Returns (answers, raises): the answers of solve_part() from marks of 0 (a
bool array, one per query), and the part's largest_raises() (an int32 array,
one per edge), found in one sweep of the events. meet_marks() turns the
answers into those of solve_part() from the marks of the parts before, so
that the parts can be swept all at once, before any marks are known.

Checks the events as solve_part() does, and raises as it does.)";

// For a query at time 6, a True answer turns False if a carried mark on its path is 6 or more; a
// mark of 5 leaves it True. A False answer needs no second look, as larger marks cannot unblock a
// query.
constexpr const char* kTreeMeetMarksDoc = R"(meet_marks(marks, queries, answers)

The answers of solve_part(marks, updates, queries), from those sweep_alone()
gave for the part.

marks: as solve_part() takes them, one per edge.
queries: the part's queries, as sweep_alone() takes them.
answers: a bool array, one per query: sweep_alone()'s answers of them.

Returns a new bool array: each True of `answers` turned False where a mark of
`marks` on the query's path is at least the query's time. Checks marks as
solve_part() does and the queries as sweep_alone() does; InputError too when
answers does not hold one answer per query, TypeError when it is not a
one-dimensional array of bools. Runs on the calling thread, without the GIL.)";

constexpr const char* kLargestRaisesDoc = R"(largest_raises(nodes, edges, updates)

The largest raise each edge gets from these updates alone, one per edge.

nodes, edges, updates: as solve() takes them (a part of a problem's updates,
    say those of times T1 to T2 - 1).

Returns an int32 array of shape (nodes - 1,), in the order of the edges: the
largest value w of the updates whose path holds the edge, 0 for an edge that
none raises. Updates that can block no query (a time outside 1..100000, or a
value below its time) count for nothing, as in solve(). What a part of times
leaves the parts after it; numpy.maximum combines two parts' raises.

Checks the problem and raises as solve() does; runs on the calling thread,
without the GIL.)";

// For two edges, if the first part raises them to [5, 0] and the second to [3, 7], the third part
// is given marks [5, 7].
constexpr const char* kSolvePartDoc = R"(solve_part(nodes, edges, marks, updates, queries, *, threads=None, explain=False)

Answer the queries of a part of times, from the marks the parts before it left.

nodes, edges, updates, queries, threads, explain: as solve() takes them.
marks: an integer array of shape (nodes - 1,), one mark per edge in the
    order of the edges, that each edge carries from before the part's first
    event: the largest_raises() of every earlier part, combined by
    numpy.maximum (0 or less for none).

Cut a problem's events by time at T1 < T2 < ...: each part, from one cut up
to the next and given the marks of the parts before it, answers its queries
as solve() answers them on the whole problem. Returns what solve() returns; with
explain=True, a record whose mark was carried names update 0, and update
ordinals count this part's updates from 1.

Checks the problem and raises as solve() does; InputError too when marks does
not hold one mark per edge; ValueError when marks is not one-dimensional.)";

}  // namespace

void add_parts(py::module_& m) {
  py::options options;  // the signatures are written at the head of the docstrings
  // pybind11 restores the earlier setting when `options` is destroyed, so the change covers only
  // the definitions made in this function.
  options.disable_function_signatures();
  m.def("largest_raises", &largest_raises_of, kLargestRaisesDoc, py::arg("nodes"),
        py::arg("edges"), py::arg("updates"));
  m.def("solve_part", &solve_part_of, kSolvePartDoc, py::arg("nodes"), py::arg("edges"),
        py::arg("marks"), py::arg("updates"), py::arg("queries"), py::kw_only(),
        py::arg("threads") = py::none(), py::arg("explain") = py::bool_(false));
  m.def("split_by_time", &split_by_time_of, kSplitByTimeDoc, py::arg("rows"), py::arg("cuts"),
        py::kw_only(), py::arg("blocking_only") = py::bool_(false));
  py::class_<PartTree>(m, "PartTree", kPartTreeDoc)
      .def(py::init(&part_tree_of), py::arg("nodes"), py::arg("edges"))
      .def_property_readonly("nodes", &PartTree::nodes, "The node count as given.")
      .def_property_readonly("edges", &edges_of, "The edges as given, an int32 copy.")
      .def("largest_raises", &tree_raises_of, kTreeRaisesDoc, py::arg("updates"))
      .def("solve_part", &tree_solve_part_of, kTreeSolvePartDoc, py::arg("marks"),
           py::arg("updates"), py::arg("queries"), py::kw_only(),
           py::arg("threads") = py::none(), py::arg("explain") = py::bool_(false))
      .def("sweep_alone", &tree_sweep_alone_of, kTreeSweepAloneDoc, py::arg("updates"),
           py::arg("queries"), py::kw_only(), py::arg("threads") = py::none())
      .def("meet_marks", &tree_meet_marks_of, kTreeMeetMarksDoc, py::arg("marks"),
           py::arg("queries"), py::arg("answers"))
      .def(py::pickle([](const PartTree& tree) { return py::make_tuple(tree.nodes(), edges_of(tree)); },
                      [](const py::tuple& state) {
                        // Checked before state[0] and state[1] are read, so a malformed pickle
                        // gets a clear message.
                        if (state.size() != 2) throw py::value_error("a PartTree's state is (nodes, edges)");
                        // Rebuilds through the same function as the constructor, so unpickled
                        // nodes and edges pass the same checks as fresh ones and the layout itself
                        // need not be stored.
                        return part_tree_of(state[0], state[1]);
                      }));
}

}  // namespace pathclear::python
