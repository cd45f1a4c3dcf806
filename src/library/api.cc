// The library's interface of include/pathclear/pathclear.h, on the program's own stages.
//
// A problem in memory is checked as the reader checks its input, then solved without a
// parse. Its tables are read once, into the engine's own, and only that copy is checked.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/common.h"
#include "engine/explain.h"
#include "engine/input.h"
#include "engine/part_marks.h"
#include "pathclear/pathclear.h"
#include "engine/reader.h"
#include "engine/run_monitor.h"
#include "engine/solve.h"
#include "engine/stop.h"
#include "engine/tree.h"
#include "version.h"

namespace pathclear {

struct Problem::Owned {
  std::vector<int32_t> edges;
  std::vector<int32_t> updates;
  std::vector<int32_t> queries;
  // Where each update's time was read (ReadOptions::places), one per update row; empty
  // when they were not kept.
  std::vector<Location> update_places;
};

// Where the updates of a problem were read, for solve()'s records.
class ProblemPlaces {
 public:
  // One place per update of `problem` when it was read with them kept; empty otherwise.
  static std::span<const Location> of(const Problem& problem) {
    if (!problem.owned_) return {};
    return problem.owned_->update_places;
  }
  // A problem that owns the tables given and `places`, one per update row (or none).
  static Problem owning(int32_t nodes, std::vector<int32_t> edges, std::vector<int32_t> updates,
                        std::vector<int32_t> queries, std::vector<Location> places) {
    Problem problem;
    problem.nodes_ = nodes;
    auto owned = std::make_shared<const Problem::Owned>(Problem::Owned{
        std::move(edges), std::move(updates), std::move(queries), std::move(places)});
    problem.edges_ = owned->edges;
    problem.updates_ = owned->updates;
    problem.queries_ = owned->queries;
    problem.owned_ = std::move(owned);
    return problem;
  }
};

namespace {

// One solve's watcher: the stop that Options::stop asks for, which the engine looks at
// between slices of work, and the progress that Options::progress hears of, told on the
// thread that made it (the one that called solve()) only, at the engine's stop points there
// and at the library's own. The engine tells it of the phases from the layout on, perhaps
// from other threads; the library of the reading and of the explanation's end.
//
// Invariants: told_[p] is the share last told of phase p, or -1 before its first call; a
// phase told share 1 is over and never told again. Phases begin in order, but the reading
// goes on beside the layout, or after it on one thread: their calls may alternate.
class SolveWatch final : public RunMonitor, public RunStop {
 public:
  explicit SolveWatch(const Options& options)
      : progress_(options.progress), explain_(options.explain) {}

  RunStop* stop() override { return this; }
  void begin(pathclear::Phase phase) override {
    if (const std::optional<size_t> p = ours(phase)) set(*p, kBegun);
  }
  void end(pathclear::Phase phase, size_t /*threads*/) override {
    const std::optional<size_t> p = ours(phase);
    if (!p) return;
    set(*p, kEnded);
    // The explanation's search follows the sweep at once, on this same thread.
    if (*p == of(Options::Phase::kSweep) && explain_) set(of(Options::Phase::kExplain), kBegun);
  }
  std::atomic<int64_t>* times_swept() override { return progress_ ? &times_swept_ : nullptr; }

  // The reading of `rows` rows begins; rows_read() tells of them as they are read.
  void begin_reading(int64_t rows) {
    rows_ = std::max<int64_t>(rows, 1);
    set(of(Options::Phase::kReading), kBegun);
    poll();
  }
  // `rows` more rows are about to be read: a stop point of the calling thread.
  void rows_read(int64_t rows) {
    check();
    rows_read_ += rows;
    poll();
  }
  void end_reading() { set(of(Options::Phase::kReading), kEnded); }
  void end_explaining() { set(of(Options::Phase::kExplain), kEnded); }

  // Throws RunStopped once the stop has been asked for, else polls: a stop point of the
  // library's own work, on the calling thread.
  void check() {
    if (requested()) throw RunStopped();
    poll();
  }

  // Tells the progress made since the last call, phase after phase, as far as they have
  // begun. A progress callback that throws has its exception kept, and the run stopped.
  void poll() noexcept override {
    if (!progress_) return;
    for (size_t p = 0; p < kPhaseCount && !failure_; ++p) {
      const uint8_t state = states_[p].load(std::memory_order_acquire);
      if (state == kNotBegun) return;  // nor has any later one
      if (told_[p] == 1) continue;
      // Below 1 until the phase is over, which a count of its work may not know.
      const double share =
          state == kEnded ? 1 : std::clamp(share_of(p), std::max(told_[p], 0.0), 1 - kLeastStep);
      if (told_[p] < 0 || share >= told_[p] + kLeastStep || share == 1) tell(p, share);
    }
  }

  // What the progress callback threw, if it did: thrown here.
  void rethrow_failure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  enum State : uint8_t { kNotBegun, kBegun, kEnded };
  static constexpr size_t kPhaseCount = 5;
  static constexpr double kLeastStep = 0.01;  // the least change of a share that is told

  static size_t of(Options::Phase phase) { return static_cast<size_t>(phase); }
  // The library's phase of an engine's phase, if it tells of it.
  static std::optional<size_t> ours(pathclear::Phase phase) {
    switch (phase) {
      case pathclear::Phase::kLayout: return of(Options::Phase::kLayout);
      case pathclear::Phase::kFiling: return of(Options::Phase::kFiling);
      case pathclear::Phase::kSweep: return of(Options::Phase::kSweep);
      case pathclear::Phase::kReading:  // a problem in memory is read by the library
      case pathclear::Phase::kOutput: return std::nullopt;
    }
    return std::nullopt;
  }
  void set(size_t phase, State state) { states_[phase].store(state, std::memory_order_release); }
  // How far a running phase has come, as far as it counts.
  double share_of(size_t phase) const {
    if (phase == of(Options::Phase::kReading)) {
      return static_cast<double>(rows_read_) / static_cast<double>(rows_);
    }
    if (phase == of(Options::Phase::kSweep)) {
      return static_cast<double>(times_swept_.load(std::memory_order_relaxed)) /
             (kLastTime - kFirstTime + 1);
    }
    return 0;
  }
  void tell(size_t phase, double share) noexcept {
    try {
      told_[phase] = share;
      progress_(static_cast<Options::Phase>(phase), share);
    } catch (...) {
      failure_ = std::current_exception();
      request();
    }
  }

  const std::function<void(Options::Phase, double)>& progress_;
  const bool explain_;
  std::array<std::atomic<uint8_t>, kPhaseCount> states_{};
  std::atomic<int64_t> times_swept_{0};
  int64_t rows_ = 1;       // rows to read
  int64_t rows_read_ = 0;  // rows read so far
  std::array<double, kPhaseCount> told_ = {-1, -1, -1, -1, -1};
  std::exception_ptr failure_;  // what the progress callback threw
};

// Throws the Error of a fault of a problem in memory: `message`, in member `index` (from 1)
// of `group`, or of the whole problem for Group::kNone.
[[noreturn]] void refuse(const std::string& message, Error::Group group = Error::Group::kNone,
                         int64_t index = 0) {
  throw Error(message, true, 0, 0, group, index);
}

// Refuses node `x`, field k of row i (from 0) of the `count` rows of `group`: it lies
// outside 1..n.
[[noreturn]] void refuse_node(int32_t x, int32_t n, Group group, size_t i, size_t count,
                              int k) {
  const auto member = static_cast<int64_t>(i + 1);
  const Field what{group, member, static_cast<int64_t>(count), k};
  const Error::Group where = group == Group::kEdge     ? Error::Group::kEdge
                             : group == Group::kUpdate ? Error::Group::kUpdate
                                                       : Error::Group::kQuery;
  refuse(node_out_of_range(x, what, n), where, member);
}

// Refuses node `x` of row i of `group` (as refuse_node() words it) unless it lies in 1..n.
void check_node(int32_t x, int32_t n, Group group, size_t i, size_t count, int k) {
  if (!is_node(x, n)) refuse_node(x, n, group, i, count, k);
}

// Calls take(i, row) for each row i (from 0) of `rows`, rows of kWidth integers, in order,
// `row` pointing at kWidth integers copied from it. The caller's table is read once, a
// block at a time, and only the copy is looked at: what take() checks is what it keeps,
// even when another thread writes to the table meanwhile (as a Python caller's threads
// can). Copied by blocks small enough to stay in the cache until take() reads them. Each
// block begins at a stop point of `watch`, which hears of the rows read.
template <size_t kWidth, class Take>
void for_each_row_read_once(std::span<const int32_t> rows, SolveWatch& watch, Take&& take) {
  constexpr size_t kBlockRows = 512;
  std::array<int32_t, kBlockRows * kWidth> block;  // written before it is read
  const size_t count = rows.size() / kWidth;
  for (size_t first = 0; first < count; first += kBlockRows) {
    const size_t here = std::min(kBlockRows, count - first);
    watch.rows_read(static_cast<int64_t>(here));
    std::memcpy(block.data(), rows.data() + first * kWidth, here * kWidth * sizeof(int32_t));
    for (size_t k = 0; k < here; ++k) take(first + k, block.data() + k * kWidth);
  }
}

// The counts of `problem` as a header, once they fit the node count and the rows' widths.
Header checked_counts(const Problem& problem) {
  const int32_t a = problem.nodes();
  if (a < 0) refuse("the node count must not be negative, found " + std::to_string(a));
  const auto count = [](std::span<const int32_t> rows, size_t width, const char* what) {
    if (rows.size() % width != 0) {
      refuse(std::string("the ") + what + " hold " + std::to_string(rows.size()) +
             " integers, which is no whole number of rows of " + std::to_string(width));
    }
    if (rows.size() / width > size_t{std::numeric_limits<int32_t>::max()}) {
      refuse(std::string("the ") + what + " are more than 2147483647");
    }
    return static_cast<int32_t>(rows.size() / width);
  };
  const int32_t edges = count(problem.edges(), Problem::kEdgeFields, "edges");
  const Header h{a, count(problem.updates(), Problem::kUpdateFields, "updates"),
                 count(problem.queries(), Problem::kQueryFields, "queries")};
  if (edges != h.n() - 1) {
    refuse("a tree of " + std::to_string(h.n()) + " nodes has " + std::to_string(h.n() - 1) +
           " edges, but " + std::to_string(edges) + " were given");
  }
  return h;
}

// The edges of `problem` in the layout's form, each read once; refuses the first node
// outside 1..n. `watch` hears of the rows read.
Table<Edge> checked_edges(const Problem& problem, int32_t n, SolveWatch& watch) {
  const std::span<const int32_t> rows = problem.edges();
  const size_t count = rows.size() / Problem::kEdgeFields;
  Table<Edge> edges(count);
  for_each_row_read_once<Problem::kEdgeFields>(rows, watch, [&](size_t i, const int32_t* row) {
    check_node(row[0], n, Group::kEdge, i, count, 0);
    check_node(row[1], n, Group::kEdge, i, count, 1);
    edges[i] = {row[0], row[1]};
  });
  return edges;
}

// Refuses `edges` when they do not form a tree, naming the first faulty one.
void refuse_faulty_tree(int32_t n, std::span<const Edge> edges) {
  if (const std::optional<FaultyEdge> faulty = first_faulty_edge(n, edges)) {
    refuse(faulty->why, Error::Group::kEdge, static_cast<int64_t>(faulty->index) + 1);
  }
}

// The events of `problem` as the sweep takes them, each row read once: every query, and
// the updates that can block one, with their origins in `origins` when it is not null
// (their places in the text when the problem kept them, 0 otherwise). Refuses the first
// node outside 1..n, the updates' before the queries'. `watch` hears of the rows read, and
// of the reading's end.
Events checked_events(const Problem& problem, int32_t n, Table<UpdateOrigin>* origins,
                      SolveWatch& watch) {
  const std::span<const Location> places = ProblemPlaces::of(problem);
  const std::span<const int32_t> u = problem.updates();
  const size_t updates = u.size() / Problem::kUpdateFields;
  Events events;
  // Room for every update, as the reader makes it: only what is kept is written, and the
  // rest of a table's mapping takes no memory. Without the room, the tables grow instead.
  try {
    events.updates.reserve(updates);
    if (origins != nullptr) origins->reserve(updates);
  } catch (const std::bad_alloc&) {
  }
  for_each_row_read_once<Problem::kUpdateFields>(u, watch, [&](size_t i, const int32_t* row) {
    check_node(row[2], n, Group::kUpdate, i, updates, 2);
    check_node(row[3], n, Group::kUpdate, i, updates, 3);
    if (!can_block(row[0], row[1])) return;
    events.updates.push_back({row[0], P{row[2], row[3], row[1]}});
    if (origins == nullptr) return;
    const Location at = places.empty() ? Location{0, 0} : places[i];
    origins->push_back({static_cast<int32_t>(i + 1), at.line, at.column});
  });
  const std::span<const int32_t> q = problem.queries();
  const size_t queries = q.size() / Problem::kQueryFields;
  events.queries.resize(queries);
  for_each_row_read_once<Problem::kQueryFields>(q, watch, [&](size_t j, const int32_t* row) {
    check_node(row[1], n, Group::kQuery, j, queries, 1);
    check_node(row[2], n, Group::kQuery, j, queries, 2);
    events.queries[j] = {row[0], row[1], row[2]};
  });
  watch.end_reading();
  return events;
}

// The record of query i as the explainer tells it, `yes` being its answer.
Record record_of(const Explainer& explainer, size_t i, bool yes) {
  const Explanation why = explainer.explanation(i, yes);
  Record r;
  r.answer = yes;
  switch (why.reason) {
    case Reason::kNone: r.reason = Record::Reason::kNone; break;
    case Reason::kBlockedEdge: r.reason = Record::Reason::kBlockedEdge; break;
    case Reason::kTimeOutside: r.reason = Record::Reason::kTimeOutside; break;
  }
  r.x = why.x;
  r.y = why.y;
  r.mark = why.mark;
  r.update = why.update;
  r.line = why.line;
  r.column = why.column;
  return r;
}

// The kind of Error of a Failure of `kind`.
Error::Kind kind_of(FaultKind kind) {
  switch (kind) {
    case FaultKind::kInput:
    case FaultKind::kUsage: return Error::Kind::kRejected;
    case FaultKind::kCannotRead:
    case FaultKind::kCannotWrite: return Error::Kind::kCannotRead;
    case FaultKind::kOutOfMemory: return Error::Kind::kOutOfMemory;
  }
  return Error::Kind::kCannotRead;
}

// The Error of `failure`, with its kind and place.
Error error_of(const Failure& failure) {
  return Error(failure.what(), kind_of(failure.kind()), failure.place().line,
               failure.place().column, Error::Group::kNone, 0, failure.error_number());
}

// The Error of memory running short outside the plan's reckoning: a table that could not
// be had.
Error out_of_memory() { return Error("out of memory", Error::Kind::kOutOfMemory); }

// Reads `fd` to its end, dropping what it reads, so that nothing is left half read of a
// problem read from it. Throws Error (kCannotRead) on a read error.
void read_to_end(int fd, const std::string& name) {
  constexpr size_t kChunk = size_t{1} << 16;
  const std::unique_ptr<char[]> chunk(new char[kChunk]);
  for (;;) {
    const ssize_t got = ::read(fd, chunk.get(), kChunk);
    if (got == 0) return;
    if (got < 0 && errno != EINTR) {
      const int error = errno;
      throw Error(shown_name(name) + ": " + std::generic_category().message(error),
                  Error::Kind::kCannotRead, 0, 0, Error::Group::kNone, 0, error);
    }
  }
}

}  // namespace

const char* version() noexcept { return kVersion.data(); }

Error::Error(const std::string& message, bool rejected, int64_t line, int64_t column,
             Group group, int64_t index)
    : Error(message, rejected ? Kind::kRejected : Kind::kCannotRead, line, column, group,
            index) {}

Error::Error(const std::string& message, Kind kind, int64_t line, int64_t column, Group group,
             int64_t index, int error_number)
    : std::runtime_error(message),
      kind_(kind),
      line_(line),
      column_(column),
      group_(group),
      index_(index),
      error_number_(error_number) {}

Problem::Problem(int32_t nodes, std::vector<int32_t> edges, std::vector<int32_t> updates,
                 std::vector<int32_t> queries)
    : Problem(ProblemPlaces::owning(nodes, std::move(edges), std::move(updates),
                                    std::move(queries), {})) {}

Problem Problem::view(int32_t nodes, std::span<const int32_t> edges,
                      std::span<const int32_t> updates, std::span<const int32_t> queries) {
  Problem problem;
  problem.nodes_ = nodes;
  problem.edges_ = edges;
  problem.updates_ = updates;
  problem.queries_ = queries;
  return problem;
}

namespace {

// Runs `work` and returns what it returns, with every way it can fail as an Error: a
// Failure with its kind and place, memory running short as kOutOfMemory.
template <class Work>
auto as_errors(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const Failure& failure) {
    throw error_of(failure);
  } catch (const std::bad_alloc&) {
    throw out_of_memory();
  } catch (const std::length_error&) {  // a container asked for more than it can hold
    throw out_of_memory();
  }
}

// The marks carried into a part, as updates at the first time of the sweep over the one
// edge each: such an update gives its edge its mark from before every query of the sweep.
// `marks` is read once; marks below 1 block nothing and are left out.
Table<Update> carried_updates(std::span<const Edge> edges, std::span<const int32_t> marks,
                              SolveWatch& watch) {
  if (marks.size() != edges.size()) {
    refuse(std::to_string(marks.size()) + " marks were given for a tree of " +
           std::to_string(edges.size()) + " edges: one mark per edge is needed");
  }
  Table<Update> carried;
  for_each_row_read_once<1>(marks, watch, [&](size_t i, const int32_t* mark) {
    if (*mark >= kFirstTime) carried.push_back({kFirstTime, P{edges[i].x, edges[i].y, *mark}});
  });
  return carried;
}

// solve() once the thread count is known to be valid, with the faults as solve() throws
// them but for memory running short, which may come as a Failure or std::bad_alloc, and for
// a stop, which comes as RunStopped. `watch` is the solve's. With `marks`, solve_part().
Result solve_valid(const Problem& problem, const Options& options, SolveWatch& watch,
                   std::optional<std::span<const int32_t>> marks) {
  watch.check();  // a stop asked for before the call ends it before any work
  const Header h = checked_counts(problem);
  const int32_t n = h.n();
  watch.begin_reading(static_cast<int64_t>(problem.edges().size() / Problem::kEdgeFields +
                                           problem.updates().size() / Problem::kUpdateFields +
                                           problem.queries().size() / Problem::kQueryFields +
                                           (marks ? marks->size() : 0)));
  Table<Edge> edges = checked_edges(problem, n, watch);
  const Table<Update> carried = marks ? carried_updates(edges, *marks, watch) : Table<Update>{};
  std::optional<Explainer> explainer;
  if (options.explain) explainer.emplace();
  Table<UpdateOrigin>* origins = explainer ? explainer->origins() : nullptr;
  // Made beside the layout; a fault of the events is told only when the edges form a tree,
  // as the reader tells a faulty tree first. The carried marks come after the updates,
  // and name no update of the problem; a mark below the earliest query's time can block
  // none, and is left out.
  const std::function<Events()> events = [&] {
    Events made = checked_events(problem, n, origins, watch);
    int32_t earliest = std::numeric_limits<int32_t>::max();
    for (const Query& query : made.queries) earliest = std::min(earliest, query.t);
    for (const Update& mark : carried) {
      if (mark.p.val < earliest) continue;
      made.updates.push_back(mark);
      if (origins != nullptr) origins->push_back(UpdateOrigin{});
    }
    return made;
  };
  std::optional<std::vector<uint8_t>> answers =
      solve_in_memory(h, edges, events, options.threads, SizeGates{},
                      explainer ? &*explainer : nullptr, &watch);
  if (!answers) refuse_faulty_tree(n, edges);  // the edges are given back for the message
  Result result;
  result.answers = std::move(*answers);
  if (explainer) {
    constexpr size_t kRecordsPerCheck = size_t{1} << 16;
    result.records.resize(result.answers.size());
    for (size_t i = 0; i < result.records.size(); ++i) {
      if (i % kRecordsPerCheck == 0) watch.check();
      result.records[i] = record_of(*explainer, i, result.answers[i] != 0);
    }
    watch.end_explaining();
  }
  watch.poll();  // the last phases' ends
  watch.rethrow_failure();
  return result;
}

}  // namespace

namespace {

// Refuses a thread count outside 0..kMostThreads.
void check_threads(const Options& options) {
  if (options.threads < 0 || options.threads > kMostThreads) {
    refuse("invalid thread count " + std::to_string(options.threads) + ": expected 1 to " +
           std::to_string(kMostThreads) + ", or 0 for the library's choice");
  }
}

// solve_valid() under the options' stop and progress: a stop comes as Error kCancelled,
// and what the progress callback threw as itself.
Result solve_watched(const Problem& problem, const Options& options,
                     std::optional<std::span<const int32_t>> marks) {
  SolveWatch watch(options);
  // Runs request() on the thread that asks for the stop, or here at once when it has been
  // asked for already; unregistered, waiting for a request() under way, when it goes.
  const std::stop_callback on_stop(options.stop, [&watch]() noexcept { watch.request(); });
  try {
    return as_errors([&] { return solve_valid(problem, options, watch, marks); });
  } catch (const RunStopped&) {
    watch.rethrow_failure();  // the progress callback's exception stopped it
    throw Error("cancelled", Error::Kind::kCancelled);
  }
}

}  // namespace

Result solve(const Problem& problem, const Options& options) {
  check_threads(options);
  return solve_watched(problem, options, std::nullopt);
}

Result solve_part(const Problem& problem, std::span<const int32_t> marks,
                  const Options& options) {
  check_threads(options);
  return solve_watched(problem, options, marks);
}

std::vector<int32_t> largest_raises(const Problem& problem) {
  return as_errors([&] {
    const Header h = checked_counts(problem);
    const int32_t n = h.n();
    const Options quiet;  // nothing to stop or to tell; the watch holds on to it
    SolveWatch watch(quiet);
    Table<Edge> edges = checked_edges(problem, n, watch);
    const Events events = checked_events(problem, n, nullptr, watch);
    Tree tree(n, edges, Tree::Use::kWalksOnly);
    if (!tree.init()) refuse_faulty_tree(n, edges);
    tree.mk_hld();
    return largest_raises(tree, edges, events.updates);
  });
}

void combine_raises(std::span<int32_t> marks, std::span<const int32_t> more) {
  if (marks.size() != more.size()) {
    refuse("cannot combine " + std::to_string(marks.size()) + " marks with " +
           std::to_string(more.size()));
  }
  for (size_t i = 0; i < marks.size(); ++i) marks[i] = std::max(marks[i], more[i]);
}

struct PartTree::Layout {
  int32_t nodes = 1;
  std::vector<int32_t> rows;  // the edges as given, copied once and checked
  std::optional<Tree> tree;   // laid out for walks, with no pool of its own
  Table<int32_t> heads;       // the tree's chain heads
  Table<int32_t> positions;   // per edge, where the layout keeps it
};

namespace {

// `marks`, one per edge, as the sweep on a tree of `n` nodes takes them: one per position,
// edge i's at positions[i], each read once; marks below the first time block nothing and
// are left 0. Refuses marks of another count as solve_part() does.
Table<int32_t> marks_by_position(int32_t n, std::span<const int32_t> positions,
                                 std::span<const int32_t> marks, SolveWatch& watch) {
  if (marks.size() != positions.size()) {
    refuse(std::to_string(marks.size()) + " marks were given for a tree of " +
           std::to_string(positions.size()) + " edges: one mark per edge is needed");
  }
  Table<int32_t> by_position;
  fill_table(by_position, idx(n), 0, 1, nullptr);
  for_each_row_read_once<1>(marks, watch, [&](size_t i, const int32_t* mark) {
    if (*mark >= kFirstTime) by_position[idx(positions[i]) - 1] = *mark;
  });
  return by_position;
}

}  // namespace

PartTree::PartTree(int32_t nodes, std::span<const int32_t> edges) {
  layout_ = as_errors([&] {
    auto layout = std::make_shared<Layout>();
    layout->nodes = nodes;
    layout->rows.assign(edges.begin(), edges.end());  // what is checked is what is kept
    const Problem problem = Problem::view(nodes, layout->rows, {}, {});
    const int32_t n = checked_counts(problem).n();
    const Options none;
    SolveWatch watch(none);
    const Table<Edge> checked = checked_edges(problem, n, watch);
    Tree& tree = layout->tree.emplace(n, checked, Tree::Use::kWalksOnly);
    if (!tree.init()) refuse_faulty_tree(n, checked);
    tree.mk_hld();
    layout->positions = edge_positions(tree, checked);
    layout->heads = tree.chain_heads();
    tree.keep_walk_only();  // the walks need no more
    return std::shared_ptr<const Layout>(std::move(layout));
  });
}

int32_t PartTree::nodes() const noexcept { return layout_->nodes; }

std::span<const int32_t> PartTree::edges() const noexcept { return layout_->rows; }

std::vector<int32_t> PartTree::largest_raises(std::span<const int32_t> updates) const {
  return as_errors([&] {
    const Layout& layout = *layout_;
    const Problem problem = Problem::view(layout.nodes, layout.rows, updates, {});
    const int32_t n = checked_counts(problem).n();
    const Options none;
    SolveWatch watch(none);
    const Events events = checked_events(problem, n, nullptr, watch);
    return pathclear::largest_raises(*layout.tree, layout.positions, events.updates);
  });
}

Result PartTree::solve_part(std::span<const int32_t> marks, std::span<const int32_t> updates,
                            std::span<const int32_t> queries, const Options& options) const {
  const Layout& layout = *layout_;
  const Problem problem = Problem::view(layout.nodes, layout.rows, updates, queries);
  // The records, the stop and the progress are the whole solve's.
  if (options.explain || options.stop.stop_possible() || options.progress) {
    return pathclear::solve_part(problem, marks, options);
  }
  check_threads(options);
  return as_errors([&] {
    const int32_t n = checked_counts(problem).n();
    SolveWatch watch(options);
    Table<int32_t> carried = marks_by_position(n, layout.positions, marks, watch);
    const Events events = checked_events(problem, n, nullptr, watch);
    Result result;
    result.answers = sweep_from_marks(*layout.tree, layout.heads, events.updates,
                                      events.queries, carried, options.threads);
    return result;
  });
}

namespace {

// The rows of `tables`, each table of whole rows of `width`, fewer than 2^31 in all;
// refuses one that ends inside a row as checked_counts() refuses such a table.
size_t rows_in(PartTree::Tables tables, size_t width, const char* what) {
  size_t rows = 0;
  for (size_t k = 0; k < tables.size(); ++k) {
    if (tables[k].size() % width != 0) {
      refuse(std::string("table ") + std::to_string(k + 1) + " of the " + what + " holds " +
             std::to_string(tables[k].size()) + " integers, which is no whole number of rows of " +
             std::to_string(width));
    }
    rows += tables[k].size() / width;
  }
  if (rows > size_t{std::numeric_limits<int32_t>::max()}) {
    refuse(std::string("the ") + what + " are more than 2147483647");
  }
  return rows;
}

// The tables one after another, as one table.
std::vector<int32_t> joined(PartTree::Tables tables) {
  std::vector<int32_t> rows;
  for (const std::span<const int32_t> one : tables) rows.insert(rows.end(), one.begin(), one.end());
  return rows;
}

// Throws what solve() throws for the events of `tables` on the tree of `nodes` and `edges`,
// once file_rows() has found a fault in them: their first node out of range, or, when
// another thread has changed them meanwhile and none is left, that they changed.
[[noreturn]] void refuse_tables(int32_t nodes, std::span<const int32_t> edges,
                                PartTree::Tables updates, PartTree::Tables queries) {
  const std::vector<int32_t> u = joined(updates);
  const std::vector<int32_t> q = joined(queries);
  const Problem problem = Problem::view(nodes, edges, u, q);
  const int32_t n = checked_counts(problem).n();
  const Options none;
  SolveWatch watch(none);
  checked_events(problem, n, nullptr, watch);
  refuse("the events changed while they were read");
}

}  // namespace

PartTree::Alone PartTree::sweep_alone(Tables updates, Tables queries, int threads) const {
  check_threads(Options{.threads = threads});
  return as_errors([&] {
    const Layout& layout = *layout_;
    rows_in(updates, Problem::kUpdateFields, "updates");
    const size_t asked = rows_in(queries, Problem::kQueryFields, "queries");
    const Tree& tree = *layout.tree;
    const int32_t n = tree.size();
    std::optional<Filed> s = file_rows(updates, Problem::kUpdateFields, tree.hld, n);
    std::optional<Filed> q =
        s ? file_rows(queries, Problem::kQueryFields, tree.hld, n) : std::nullopt;
    if (!q) refuse_tables(layout.nodes, layout.rows, updates, queries);
    Table<int32_t> raised;
    Alone alone;
    alone.answers = pathclear::sweep_alone(tree, layout.heads, *s, *q, asked, raised, threads);
    release(s->events);  // the events' memory back before the raises take theirs
    release(q->events);
    alone.raises.resize(layout.positions.size());
    for (size_t i = 0; i < alone.raises.size(); ++i) {
      alone.raises[i] = raised[idx(layout.positions[i]) - 1];
    }
    return alone;
  });
}

std::vector<uint8_t> PartTree::meet_marks(std::span<const int32_t> marks, Tables queries,
                                          std::span<const uint8_t> answers) const {
  return as_errors([&] {
    const Layout& layout = *layout_;
    const size_t asked = rows_in(queries, Problem::kQueryFields, "queries");
    const Tree& tree = *layout.tree;
    const int32_t n = tree.size();
    const Options none;
    SolveWatch watch(none);
    const Table<int32_t> carried = marks_by_position(n, layout.positions, marks, watch);
    if (answers.size() != asked) {
      refuse(std::to_string(answers.size()) + " answers were given for " +
             std::to_string(asked) + " queries: one answer per query is needed");
    }
    // Read once: what chooses the queries filed is what they are met into.
    std::vector<uint8_t> met(answers.begin(), answers.end());
    // A mark blocks no query after it: those are left as they are.
    const int32_t most = carried.empty() ? 0 : *std::max_element(carried.begin(), carried.end());
    const std::optional<Filed> q =
        file_rows(queries, Problem::kQueryFields, tree.hld, n, met.data(), most);
    if (!q) refuse_tables(layout.nodes, layout.rows, {}, queries);
    pathclear::meet_marks(tree, layout.heads, *q, carried, met);
    return met;
  });
}

namespace {

// read(), which leaves `fd` where the next problem begins when `leave_after` is true;
// otherwise `fd` is left anywhere past the last query (read_file() closes it). The problem
// keeps what `options` asks for.
Problem read_problem(int fd, const std::string& name, bool leave_after,
                     const ReadOptions& options) {
  return as_errors([&] {
    ProblemReader in(fd, name, SizeGates{}.reading.block_bytes);
    const Header h = in.header();
    Table<Edge> edges = in.edges(h);
    if (first_faulty_edge(h.n(), edges)) in.reject_faulty_tree(h, edges);
    in.forget_edge_places();
    std::vector<int32_t> edge_rows(edges.size() * Problem::kEdgeFields);
    for (size_t i = 0; i < edges.size(); ++i) {
      edge_rows[2 * i] = edges[i].x;
      edge_rows[2 * i + 1] = edges[i].y;
    }
    release(edges);
    std::vector<int32_t> updates;
    std::vector<int32_t> queries;
    std::vector<Location> places;
    in.event_rows(h, updates, queries, options.places ? &places : nullptr);
    // What was read ahead of a pipe cannot be given back: the rest goes too, so that a next
    // read finds the input ended rather than starting inside a problem.
    if (leave_after && !in.give_back_read_ahead()) read_to_end(fd, name);
    return ProblemPlaces::owning(h.a, std::move(edge_rows), std::move(updates),
                                 std::move(queries), std::move(places));
  });
}

}  // namespace

Problem read(int fd, const std::string& name) { return read(fd, name, ReadOptions{}); }

Problem read(int fd, const std::string& name, const ReadOptions& options) {
  return read_problem(fd, name, true, options);
}

Problem read_file(const std::string& path) { return read_file(path, ReadOptions{}); }

Problem read_file(const std::string& path, const ReadOptions& options) {
  // open() would take the path only up to the NUL, and read another file.
  if (path.find('\0') != std::string::npos) {
    refuse("the path given holds a NUL byte, which no file's path can hold");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The words of strerror(), which the program uses, from a call that any thread may make.
  if (fd < 0) {
    const int error = errno;
    throw Error(shown_name(path) + ": " + std::generic_category().message(error),
                Error::Kind::kCannotRead, 0, 0, Error::Group::kNone, 0, error);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } const closer{fd};
  // Closed at once, so it need not be left where a next problem begins: a pipe's writer is
  // not waited for past the last query.
  return read_problem(fd, path, false, options);
}

}  // namespace pathclear
