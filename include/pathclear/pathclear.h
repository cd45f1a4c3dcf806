// The library's interface: a problem in memory or read from text, solved, and its faults.
//
// solve() works on threads of its own and tells, when asked, why each "NO" is "NO".
// Every function may be called from several threads at once on different problems, or on
// the same one, which solve() only reads. The library keeps no global state, installs no
// signal handlers and leaves the allocator's settings as it finds them; what solve() takes
// is released when it returns, and what it returns when its Result is dropped.
#ifndef PATHCLEAR_PATHCLEAR_H_
#define PATHCLEAR_PATHCLEAR_H_

// The interface takes std::span, of C++20: at an older language level the compiler would
// stop below at its first use, with a message far from the cause, and many after it. The
// rest of the header is left out then, so that this one error is all there is.
#if __cplusplus < 202002L
#error "<pathclear/pathclear.h> needs C++20: compile with -std=c++20 (or later)"
#else

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace pathclear {

// The library's version, "MAJOR.MINOR.PATCH", the same as the program's --version shows.
const char* version() noexcept;

// The most threads a run takes: Options::threads asks for 1 to this many (and the program's
// --threads as many).
inline constexpr int kMostThreads = 64;

// Why a problem was refused, or could not be read or solved. what() is the message as the
// program words it, without the "pathclear: " in front: for a file, "FILE:LINE:COLUMN: " and
// then what is wrong; for a problem in memory, only what is wrong, such as "node 9 is out of
// range (the first node of edge 3): nodes are 1 to 5".
class Error : public std::runtime_error {
 public:
  // The group of a problem's member that a fault is in.
  enum class Group { kNone, kEdge, kUpdate, kQuery };

  // What kind of fault it is.
  enum class Kind {
    kRejected,     // the problem or the call is at fault (the program's exit status 1)
    kCannotRead,   // the input could not be opened or read (status 2)
    kOutOfMemory,  // memory ran short (status 2); the message says what the run needed
    kCancelled,    // solve() was asked to stop (Options::stop); the message is "cancelled"
  };

  // A fault of `kind`, at the place given, if any; `error_number` is the errno of a
  // failure to open or read a file (kCannotRead), 0 otherwise.
  Error(const std::string& message, Kind kind, int64_t line = 0, int64_t column = 0,
        Group group = Group::kNone, int64_t index = 0, int error_number = 0);
  // A fault of the input or of the call (`rejected`), or a failure to read it.
  Error(const std::string& message, bool rejected, int64_t line = 0, int64_t column = 0,
        Group group = Group::kNone, int64_t index = 0);

  Kind kind() const noexcept { return kind_; }
  // True when the problem itself is at fault (the program's exit status 1); false when it
  // could not be read, memory ran short (status 2) or the solve was cancelled.
  bool rejected() const noexcept { return kind_ == Kind::kRejected; }
  // Where in the text read the fault is: the line and the byte of that line, both from 1;
  // 0 for a problem in memory and for a fault that has no place.
  int64_t line() const noexcept { return line_; }
  int64_t column() const noexcept { return column_; }
  // For a problem in memory: the group and number (from 1) of the faulty member, such as
  // edge 3; kNone and 0 when the fault is of the whole problem or of a file.
  Group group() const noexcept { return group_; }
  int64_t index() const noexcept { return index_; }
  // For kCannotRead: the errno that the system gave when the file could not be opened or
  // read (such as ENOENT), so that a caller can tell a missing file from others; 0 when
  // there is none, and for the other kinds.
  int error_number() const noexcept { return error_number_; }

 private:
  Kind kind_;
  int64_t line_;
  int64_t column_;
  Group group_;
  int64_t index_;
  int error_number_;
};

// A problem: the node count and, in input order, its edges, updates and queries, each a
// table of rows of integers laid one after another:
//   edges    x y       a - 1 rows: the tree over the nodes 1..a (none when a is 0 or 1);
//   updates  t w x y   at time t, raise every edge on the path x..y to at least w;
//   queries  t x y     at time t, is every edge on the path x..y below t?
// A node count of 0 stands for a single node, as in the text format. A problem either owns
// its tables (as read_file() returns it) or views tables its caller owns; copies of it share
// the same tables. One read with ReadOptions::places also keeps where each update's time
// was read, which solve() gives in its Records.
class Problem {
 public:
  static constexpr size_t kEdgeFields = 2;    // integers per edge
  static constexpr size_t kUpdateFields = 4;  // integers per update
  static constexpr size_t kQueryFields = 3;   // integers per query

  // A single node and no events.
  Problem() = default;

  // A copy shares the tables, which live until the last problem that owns them is gone; it
  // costs no copy of a table. There is no move apart from this copy: a problem moved from
  // stays the problem it was, and stays valid whatever becomes of the one moved to.
  Problem(const Problem&) = default;
  Problem& operator=(const Problem&) = default;

  // A problem that owns the tables given, which it holds without a copy.
  Problem(int32_t nodes, std::vector<int32_t> edges, std::vector<int32_t> updates,
          std::vector<int32_t> queries);

  // A problem that views tables its caller owns, which must stay alive for as long as the
  // problem (or a copy) is used. Nothing is copied or checked until solve(), which reads
  // each integer once, into tables of its own, and checks what it read: tables that another
  // thread changes meanwhile can change the answers or the fault found, but never make
  // solve() use a value it has not checked.
  static Problem view(int32_t nodes, std::span<const int32_t> edges,
                      std::span<const int32_t> updates, std::span<const int32_t> queries);

  int32_t nodes() const noexcept { return nodes_; }  // the node count as given
  std::span<const int32_t> edges() const noexcept { return edges_; }
  std::span<const int32_t> updates() const noexcept { return updates_; }
  std::span<const int32_t> queries() const noexcept { return queries_; }

 private:
  struct Owned;  // the tables of a problem that owns them, and where its updates were read
  friend class ProblemPlaces;  // the library's way to those places

  int32_t nodes_ = 1;
  std::span<const int32_t> edges_;
  std::span<const int32_t> updates_;
  std::span<const int32_t> queries_;
  std::shared_ptr<const Owned> owned_;  // null for a view
};

// How solve() runs.
struct Options {
  // The phases of a solve, in the order they run; a progress callback hears of them.
  enum class Phase : uint8_t {
    kReading,  // the problem's rows read and checked
    kLayout,   // the tree rooted and laid out for walks along paths
    kFiling,   // the events sorted by time
    kSweep,    // the times swept: the answers
    kExplain,  // with `explain`, the updates behind the marks found
  };

  int threads = 0;       // the most threads to use, 1 to kMostThreads; 0 lets solve() choose
  bool explain = false;  // also find why each "NO" is "NO" (Result::records)

  // Cancels the solve once its std::stop_source is asked to stop (request_stop(), from any
  // thread, as std::jthread's does): solve() then stops within a fraction of a second, its
  // threads all joined and what it took given back, and throws Error of kind kCancelled.
  // A stop asked for before the call makes solve() throw at once. The default token never
  // stops.
  std::stop_token stop{};

  // When set, hears how far the solve has come: `phase` and the share of it done, 0 to 1.
  // Called on the thread that called solve(), never from two threads at once and never
  // after solve() has returned, as that thread works between slices of the solve's work
  // (not while it only waits for other threads to end theirs): with share 0 or more when it
  // first sees a phase begun, again when the share has grown by a hundredth or more, and
  // with share 1, last, once the phase is over. Phases begin in the order of Phase, kExplain
  // only with `explain`; the reading of the events goes on beside the layout, or after it
  // on one thread, so the calls of those two may alternate. A share never goes down. The
  // call must be short, as the solve's other threads may wait for this one meanwhile. An
  // exception it throws stops the solve, and solve() throws it.
  std::function<void(Phase phase, double share)> progress{};
};

// Why a query has its answer, as the program's --explain tells it.
struct Record {
  // What makes a query's answer what it is.
  enum class Reason : uint8_t {
    kNone,         // the answer is "YES"
    kBlockedEdge,  // an edge of the path has a mark of at least the query's time
    kTimeOutside,  // the query's time is outside 1..100000
  };
  bool answer = true;            // true for "YES"
  Reason reason = Reason::kNone;
  int32_t x = 0;       // kBlockedEdge: the blocking edge's end nearer the query's first node
  int32_t y = 0;       // its other end
  int32_t mark = 0;    // the edge's mark at the query's time
  int32_t update = 0;  // the ordinal, from 1 in input order, of the update that gave it
  // Where that update's time is in the text read, the line and the byte of that line, both
  // from 1, as --explain --format=jsonl tells them, for a problem read with
  // ReadOptions::places; 0 for any other problem, whose updates have no place kept.
  int64_t line = 0;
  int64_t column = 0;
};

// What solve() found.
struct Result {
  std::vector<uint8_t> answers;  // one per query, in input order: 1 for "YES", 0 for "NO"
  std::vector<Record> records;   // with Options::explain, one per query; else empty
};

// Solves `problem`: every update applied at its time, each time's updates before its
// queries, and each query answered. The answers never depend on `options.threads`.
// Checks the problem as the program checks its input, in the same order and words: a row
// count that does not fit the node count or the row width, a node outside 1..n, edges
// that do not form a tree. Throws Error (rejected) at the first fault, with its group and
// number, and Error of kind kOutOfMemory when memory runs short, naming what the solve needs
// and what the process's memory bound leaves. Under an address-space limit it takes only the
// threads that fit, each counted before it starts, so that it answers with any thread count
// exactly when it does with one.
Result solve(const Problem& problem, const Options& options = Options{});

// What read_file() and read() keep besides the problem's tables.
struct ReadOptions {
  // Also keep where each update's time was read, its line and column, which solve() with
  // Options::explain then gives in each Record (Record::line, Record::column), as the
  // program's --explain does. It costs 16 bytes an update more, and a little time.
  bool places = false;
};

// Reads a problem in the text format from the file at `path`, with the program's checks and
// messages (the edges are checked to form a tree as they are read). Throws Error: rejected,
// with its line and column, at a fault of the text, and without them when `path` holds a
// NUL byte; kCannotRead when the file cannot be opened or read; kOutOfMemory when the
// problem does not fit in memory. The problem keeps what `options` asks for besides; the
// first form, as ReadOptions{}, only the tables.
Problem read_file(const std::string& path);
Problem read_file(const std::string& path, const ReadOptions& options);

// Reads a problem in the text format from the file descriptor `fd`, from where it stands to
// its last query, as read_file() does; `name` stands for the input in messages ("-" for
// standard input). Leaves `fd` open. A descriptor that can seek (a regular file) is left
// just past the last query's last integer, where a next read() begins. One that cannot (a
// pipe, a terminal) cannot be given back what was read ahead, so the rest of its input is
// read to its end and dropped, which waits for its writer to close it; a next read() then
// finds the input ended. After an Error, where `fd` stands is not told. The problem keeps
// what `options` asks for besides, as read_file()'s does.
Problem read(int fd, const std::string& name = "-");
Problem read(int fd, const std::string& name, const ReadOptions& options);

// Parts of times, solved apart. Cut a problem's updates and queries by time at
// T1 < T2 < ...: each part holds the events whose times lie from one cut up to the next,
// each a Problem with the same nodes and edges. What the past leaves a part is one mark per
// edge: the largest raise of every update before the part's cut (largest_raises() of each
// earlier part, combined by combine_raises()). solve_part() answers a part's queries from those marks and its own
// updates, as solve() answers them on the whole problem. The parts' largest raises do not
// depend on each other, nor do their answers once the marks are known: they can be worked
// out in other threads, processes or machines, in any order.

// The largest raise value each edge gets from the updates of `problem` alone, one per edge
// in the problem's order (nodes - 1 values, none for a single node); 0 for an edge that no
// update raises. Updates that can block no query (outside times 1..100000, or with a value
// below their time) count for nothing, as in solve(); the queries are checked but not
// answered. Checks the problem and throws Error as solve() does. Runs on the calling
// thread.
std::vector<int32_t> largest_raises(const Problem& problem);

// Raises each of `marks` to at least the one of `more` at the same place: the marks two
// sets of updates leave together. Throws Error (rejected) when their sizes differ.
void combine_raises(std::span<int32_t> marks, std::span<const int32_t> more);

// The answers of the queries of `problem` when each edge carries, from before its first
// event, the mark `marks` gives it (one per edge in the problem's order, as from
// largest_raises(); 0 or less for none): a query is "NO" when a mark on its path, carried or
// raised by the problem's own updates up to its time, is at least its time. With Options::
// explain, a record whose mark was carried names update 0. Checks the problem as solve()
// does, and throws Error (rejected) when `marks` does not hold one mark per edge.
Result solve_part(const Problem& problem, std::span<const int32_t> marks,
                  const Options& options = Options{});

// A tree laid out once, for the parts of times of problems on it: largest_raises() and
// solve_part() above of a part given only its events, each call without laying out the
// tree again. What they return and throw is what the functions above return and throw for
// a Problem of the tree's nodes and edges and the part's events. Copies share the layout,
// which is only read: the members may be called from several threads at once.
class PartTree {
 public:
  // Checks `nodes` and `edges` (rows x y) as solve() checks a problem's, and throws Error
  // as it does (rejected, with the faulty edge's number); then copies the edges and lays
  // out the tree, on the calling thread. Throws Error of kind kOutOfMemory when memory
  // runs short.
  PartTree(int32_t nodes, std::span<const int32_t> edges);

  int32_t nodes() const noexcept;                 // the node count as given
  std::span<const int32_t> edges() const noexcept;  // the edges' rows as given

  // largest_raises() of the problem of this tree and `updates` (rows t w x y): the largest
  // raise of each edge, in the order of the edges. Checks the updates as solve() does.
  // Runs on the calling thread.
  std::vector<int32_t> largest_raises(std::span<const int32_t> updates) const;

  // solve_part() of the problem of this tree, `updates` (rows t w x y) and `queries` (rows
  // t x y) from `marks`, one per edge: the part's answers, the same for any thread count.
  // Checks as solve_part() does, in its order. Options::threads is kept to; with
  // Options::explain, a stop that can be asked for (Options::stop) or a progress callback,
  // the call is solve_part()'s, which lays the tree out again and honours them.
  Result solve_part(std::span<const int32_t> marks, std::span<const int32_t> updates,
                    std::span<const int32_t> queries, const Options& options = Options{}) const;

  // solve_part() in two steps, the first of which needs no marks: sweep_alone() of a part's
  // events gives its answers as if no mark were carried in, and its largest raises, every
  // part at once; meet_marks() then turns those answers into solve_part()'s once the marks
  // of the parts before are known. A table may come as several (Tables): its rows are those of
  // each, one after another, as if they were one table, rows numbered so.

  // Tables of rows taken one after another as one table, each of whole rows.
  using Tables = std::span<const std::span<const int32_t>>;

  // What sweep_alone() finds of a part.
  struct Alone {
    std::vector<uint8_t> answers;  // per query, solve_part()'s from marks of 0: 1 for "YES"
    std::vector<int32_t> raises;   // per edge, the part's largest_raises()
  };

  // The part of `updates` (rows t w x y) and `queries` (rows t x y) swept alone, with
  // `threads` as Options::threads takes them (0: the library's choice): the answers of
  // solve_part() from marks of 0, and the largest raises of largest_raises(), one pass over
  // the events giving both. Checks as solve_part() does, in its order, and throws Error as it
  // does, rows numbered over the tables; rejected too when a table holds no whole number of
  // rows, or when another thread changes the rows while they are read. The results depend
  // on neither the tables nor the threads.
  Alone sweep_alone(Tables updates, Tables queries, int threads = 0) const;

  // The answers of solve_part(marks, updates, queries) from `answers`, those of
  // sweep_alone(updates, queries): each "YES" (non-zero) turned to "NO" (0) where a mark of
  // `marks` (one per edge, 0 or less for none) on the query's path is at least its time.
  // Checks `marks` as solve_part() does and the queries as sweep_alone() does; rejected too
  // when `answers` does not hold one answer per query. Runs on the calling thread.
  std::vector<uint8_t> meet_marks(std::span<const int32_t> marks, Tables queries,
                                  std::span<const uint8_t> answers) const;

 private:
  struct Layout;  // the edges and the tree laid out
  std::shared_ptr<const Layout> layout_;
};

}  // namespace pathclear

#endif  // C++20
#endif  // PATHCLEAR_PATHCLEAR_H_
