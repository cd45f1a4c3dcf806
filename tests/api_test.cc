// The library's interface (<pathclear/pathclear.h>) held to the brute-force oracles and to
// the reader's messages, and called from several threads at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "address_sanitizer.h"
#include "explain_oracle.h"
#include "oracle.h"
#include "pathclear/pathclear.h"
#include "engine/input.h"
#include "random_input.h"
#include "engine/solve.h"
#include "temp_dir.h"
#include "vm_size.h"

namespace pathclear::test {
namespace {

// `text` written to a file of `dir`, and its path.
std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = (dir.path() / name).string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The answers as the program prints them, one line per query.
std::string answer_lines(const Result& result) {
  std::string out;
  for (const uint8_t yes : result.answers) out += yes != 0 ? "YES\n" : "NO\n";
  return out;
}

// The random inputs the differential tests draw: every shape, small trees, and times and
// values that leave both answers likely, some outside the sweep's times.
const RandomSetup kSetup = {1, 40, 30, 30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 100000, 100001},
                            {1, 2, 3, 5, 8, 100000}};

RandomInput draw_input(uint64_t seed, Shape shape) {
  Rng rng(seed);
  return random_input(kSetup, kAnyWhitespaceStyle, shape, rng);
}

// Every shape, every seed: the file read with read_file(), solved on 1 and 3 threads, with
// and without explain, and as a view of the same tables, must give the oracle's answers and
// its records.
TEST(ApiTest, ReadAndSolveAgreeWithTheOracles) {
  const TempDir dir("api");
  int explained_no = 0;
  for (const Shape shape : kShapes) {
    for (int seed = 0; seed < 40; ++seed) {
      SCOPED_TRACE(std::string(shape_name(shape)) + " seed " + std::to_string(seed));
      const RandomInput input = draw_input(input_seed(2100, seed, shape), shape);
      const Problem owned = read_file(write_file(dir, "in", input.text));
      const Problem viewed = Problem::view(owned.nodes(), owned.edges(), owned.updates(),
                                           owned.queries());
      const std::string expected = oracle_answers(input.text);
      const Explained why = oracle_explained(input.text);
      for (const int threads : {1, 3}) {
        EXPECT_EQ(answer_lines(solve(owned, {threads, false})), expected);
        const Result result = solve(viewed, {threads, true});
        EXPECT_EQ(answer_lines(result), expected);
        ASSERT_EQ(result.records.size(), why.records.size());
        for (size_t i = 0; i < why.records.size(); ++i) {
          const OracleRecord& want = why.records[i];
          const Record& got = result.records[i];
          const char* reason = got.reason == Record::Reason::kBlockedEdge   ? "blocked-edge"
                               : got.reason == Record::Reason::kTimeOutside ? "time-outside"
                                                                            : "";
          EXPECT_EQ(reason, want.reason) << "query " << i + 1;
          EXPECT_EQ(got.answer, want.reason.empty()) << "query " << i + 1;
          if (got.reason != Record::Reason::kBlockedEdge) continue;
          ++explained_no;
          EXPECT_EQ(std::vector<int64_t>({got.x, got.y, got.mark, got.update}),
                    std::vector<int64_t>({want.x, want.y, want.mark, want.update}))
              << "query " << i + 1;
        }
      }
    }
  }
  EXPECT_GT(explained_no, 1000);  // the inputs do block many paths
}

// examples/small.in: the tree 1-2, 1-3, 2-4, 2-5, 3-6, 3-7, as text, as tables, and its
// answers.
constexpr std::string_view kSmallText =
    "7 3 6\n1 2\n1 3\n2 4\n2 5\n3 6\n3 7\n2 5 4 5\n3 8 6 1\n5 2 4 7\n"
    "1 4 5\n2 4 5\n6 4 5\n4 7 6\n9 2 1\n8 6 7\n";
const std::vector<int32_t> kSmallEdges = {1, 2, 1, 3, 2, 4, 2, 5, 3, 6, 3, 7};
const std::vector<int32_t> kSmallUpdates = {2, 5, 4, 5, 3, 8, 6, 1, 5, 2, 4, 7};
const std::vector<int32_t> kSmallQueries = {1, 4, 5, 2, 4, 5, 6, 4, 5,
                                            4, 7, 6, 9, 2, 1, 8, 6, 7};
constexpr std::string_view kSmallAnswers = "YES\nNO\nYES\nNO\nYES\nNO\n";

// A problem built in memory, owned and viewed, and the same problem read from a pipe.
TEST(ApiTest, ProblemsInMemoryAndFromADescriptor) {
  const std::vector<int32_t>& edges = kSmallEdges;
  const std::vector<int32_t>& updates = kSmallUpdates;
  const std::vector<int32_t>& queries = kSmallQueries;
  const std::string expected(kSmallAnswers);
  EXPECT_EQ(answer_lines(solve(Problem(7, edges, updates, queries))), expected);
  const Problem viewed = Problem::view(7, edges, updates, queries);
  const Problem copy = viewed;  // shares the caller's tables
  EXPECT_EQ(copy.edges().data(), edges.data());
  EXPECT_EQ(answer_lines(solve(copy)), expected);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string_view text = kSmallText;
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(ends[1]);
  const Problem piped = read(ends[0]);
  ::close(ends[0]);
  EXPECT_EQ(piped.nodes(), 7);
  EXPECT_EQ(std::vector<int32_t>(piped.edges().begin(), piped.edges().end()), edges);
  EXPECT_EQ(std::vector<int32_t>(piped.updates().begin(), piped.updates().end()), updates);
  EXPECT_EQ(std::vector<int32_t>(piped.queries().begin(), piped.queries().end()), queries);

  // A faulty tree through a pipe is placed from the places kept as it was read.
  ASSERT_EQ(::pipe(ends), 0);
  const std::string faulty = "4 0 0\n1 2\n 2 3\n  3 1\n";
  ASSERT_EQ(::write(ends[1], faulty.data(), faulty.size()), static_cast<ssize_t>(faulty.size()));
  ::close(ends[1]);
  try {
    read(ends[0]);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "-:4:3: edge 3 (nodes 3 and 1) closes a cycle: the edges must form a tree");
    EXPECT_EQ(e.line(), 4);
    EXPECT_EQ(e.column(), 3);
  }
  ::close(ends[0]);

  // A single node, given as 0 or 1 nodes, and the default problem.
  for (const int32_t nodes : {0, 1}) {
    EXPECT_EQ(answer_lines(solve(Problem(nodes, {}, {1, 5, 1, 1}, {1, 1, 1, 0, 1, 1}))),
              "YES\nNO\n");
  }
  EXPECT_TRUE(solve(Problem()).answers.empty());
}

// Checks that `p` is examples/small.in: its tables and its answers.
void expect_small(const Problem& p) {
  EXPECT_EQ(p.nodes(), 7);
  EXPECT_EQ(std::vector<int32_t>(p.edges().begin(), p.edges().end()), kSmallEdges);
  EXPECT_EQ(std::vector<int32_t>(p.updates().begin(), p.updates().end()), kSmallUpdates);
  EXPECT_EQ(std::vector<int32_t>(p.queries().begin(), p.queries().end()), kSmallQueries);
  EXPECT_EQ(answer_lines(solve(p)), kSmallAnswers);
}

// A problem that owns its tables, moved or assigned to another that is then dropped, still
// holds them: moving copies the views and shares the tables, as copying does. Each check
// comes after the problem moved to is gone, where a moved-from problem that kept only its
// views would read freed memory.
TEST(ApiTest, AProblemMovedFromKeepsItsTables) {
  const TempDir dir("api-move");
  const std::string path = write_file(dir, "small.in", std::string(kSmallText));
  Problem p = read_file(path);
  {
    const Problem q = std::move(p);
    EXPECT_EQ(answer_lines(solve(q)), kSmallAnswers);
  }
  {
    SCOPED_TRACE("moved into a new problem");
    expect_small(p);
  }
  {
    Problem r(2, {1, 2}, {}, {1, 1, 2});  // its own tables, given up for p's
    r = std::move(p);
    expect_small(r);
  }
  {
    SCOPED_TRACE("moved over another problem");
    expect_small(p);
  }
  Problem& same = p;  // through a reference, as a self-move comes about in a caller's code
  p = std::move(same);
  p = same;
  {
    SCOPED_TRACE("moved and copied over itself");
    expect_small(p);
  }
  Problem s(2, {1, 2}, {}, {1, 1, 2});
  {
    const Problem t = read_file(path);
    s = t;
  }
  {
    SCOPED_TRACE("copied over another problem from one since dropped");
    expect_small(s);
  }
  Problem v = Problem::view(7, kSmallEdges, kSmallUpdates, kSmallQueries);
  { const Problem w = std::move(v); }
  {
    SCOPED_TRACE("a view moved from");
    EXPECT_EQ(v.edges().data(), kSmallEdges.data());
    expect_small(v);
  }
}

// A problem larger than the reader's block of 1 MiB, so that reading it ends in a later
// block than the first: a path of two nodes and 200000 queries, each answered YES.
std::string large_problem() {
  std::string text = "2 0 200000\n1 2\n";
  for (int i = 0; i < 200000; ++i) text += "1 1 2\n";
  return text;
}

// Checks that `p` is large_problem().
void expect_large(const Problem& p) {
  EXPECT_EQ(p.nodes(), 2);
  EXPECT_EQ(p.queries().size(), 3u * 200000);
  const std::vector<uint8_t> answers = solve(p).answers;
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), 200000);
}

// Problems one after another in a file, read from one descriptor: each read() leaves it
// just past its last query's last integer, where the next begins, and what follows the
// last is left to read. The first is read from past the file's start.
TEST(ApiTest, ReadLeavesAFileJustPastTheLastQuery) {
  const std::string before = "not read ";
  const std::string large = large_problem();
  const std::string after = "\n   and what the caller keeps after\n";
  const TempDir dir("api-offset");
  const std::string path =
      write_file(dir, "two.in", before + large + std::string(kSmallText) + after.substr(1));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto offset = [fd] { return static_cast<size_t>(::lseek(fd, 0, SEEK_CUR)); };
  ASSERT_EQ(::lseek(fd, static_cast<off_t>(before.size()), SEEK_SET),
            static_cast<off_t>(before.size()));
  {
    SCOPED_TRACE("the first problem");
    expect_large(read(fd, path));
    EXPECT_EQ(offset(), before.size() + large.size() - 1);  // at the line feed of its last line
  }
  {
    SCOPED_TRACE("the second problem");
    expect_small(read(fd, path));
    EXPECT_EQ(offset(), before.size() + large.size() + kSmallText.size() - 1);
  }
  std::string rest(after.size() + 1, '\0');
  EXPECT_EQ(::read(fd, rest.data(), rest.size()), static_cast<ssize_t>(after.size()));
  rest.resize(after.size());
  EXPECT_EQ(rest, after);
  ::close(fd);
}

// The reader gives back what it read ahead wherever its blocks end: problems one after
// another, read with blocks from a byte up, each leave the file just past their last
// integer, whichever way (quick or byte by byte) that integer was read.
TEST(ApiTest, ReaderGivesBackWhatItReadAheadAtEveryBlockSize) {
  const std::vector<std::string> problems = {
      std::string(kSmallText.substr(0, kSmallText.size() - 1)) + " ", "1 0 0",
      "2 1 2\n1 2\n1 1 1 2\n5 1 2\t\t1 2 1\r\n"};
  std::string text = "\n";
  std::vector<size_t> ends;  // just past each problem's last integer
  for (const std::string& problem : problems) {
    text += problem;
    ends.push_back(text.find_last_of("0123456789") + 1);
    text += "\n";
  }
  text += std::string(200, ' ') + "x";
  const TempDir dir("api-give-back");
  const std::string path = write_file(dir, "three.in", text);
  for (const size_t block : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{193},
                             size_t{1} << 20}) {
    SCOPED_TRACE("blocks of " + std::to_string(block) + " bytes");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (size_t k = 0; k < problems.size(); ++k) {
      ProblemReader in(fd, path, block);
      const Header h = in.header();
      in.edges(h);
      std::vector<int32_t> updates;
      std::vector<int32_t> queries;
      in.event_rows(h, updates, queries);
      EXPECT_TRUE(in.give_back_read_ahead());
      EXPECT_EQ(static_cast<size_t>(::lseek(fd, 0, SEEK_CUR)), ends[k]) << "problem " << k + 1;
    }
    ::close(fd);
  }
}

// A pipe cannot be given back what was read ahead, so read() takes it to its end: a second
// read() finds the input ended, rather than a problem that starts somewhere inside the one
// after the first (larger than one read of a pipe returns).
TEST(ApiTest, ReadTakesAPipeToItsEnd) {
  const std::string text = std::string(kSmallText) + large_problem();
  const PipeFeeder pipe(text);
  expect_small(read(pipe.get()));
  try {
    read(pipe.get());
    ADD_FAILURE() << "a second problem read";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "-:1:1: input ended in the header: expected node count, update count, query count");
    EXPECT_TRUE(e.rejected());
  }
}

// read_file() closes what it opens, so it takes no more of a pipe than its last query: it
// returns while the pipe's writer still holds it open.
TEST(ApiTest, ReadFileOfAPipeEndsAtTheLastQuery) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  write_fully(ends[1], kSmallText);
  std::mutex mutex;
  std::condition_variable changed;
  bool read_done = false;
  bool closed_first = false;
  // Closes the write end once the read is done, or after a bound, which only a read that
  // waits for the end of the input reaches.
  std::thread writer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    closed_first = !changed.wait_for(lock, std::chrono::seconds(30), [&] { return read_done; });
    ::close(ends[1]);
  });
  std::optional<Problem> problem;
  try {
    problem = read_file("/dev/fd/" + std::to_string(ends[0]));
  } catch (const Error& e) {
    ADD_FAILURE() << e.what();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    read_done = true;
  }
  changed.notify_one();
  writer.join();
  ::close(ends[0]);
  EXPECT_FALSE(closed_first) << "read_file() waited for the end of the pipe";
  ASSERT_TRUE(problem.has_value());
  expect_small(*problem);
}

// A faulty problem, the words of its message, and where the fault is: in memory its group and
// member, and in the same problem as text its line and column.
struct FaultCase {
  int32_t nodes;
  std::vector<int32_t> edges, updates, queries;
  std::string words;
  Error::Group group;
  int64_t index;
  int64_t line;  // of the text the fields make, one member per line; 0: no text to compare
  int64_t column;
};

// Writes `c` as text: the counts, then a line per member.
std::string text_of(const FaultCase& c) {
  std::string text = std::to_string(c.nodes) + " " + std::to_string(c.updates.size() / 4) + " " +
                     std::to_string(c.queries.size() / 3) + "\n";
  const auto rows = [&](const std::vector<int32_t>& fields, size_t width) {
    for (size_t i = 0; i < fields.size(); ++i) {
      text += std::to_string(fields[i]) + ((i + 1) % width == 0 ? "\n" : " ");
    }
  };
  rows(c.edges, 2);
  rows(c.updates, 4);
  rows(c.queries, 3);
  return text;
}

TEST(ApiTest, FaultsAreTheReadersInItsWords) {
  using G = Error::Group;
  const std::vector<FaultCase> cases = {
      {-2, {}, {}, {}, "the node count must not be negative, found -2", G::kNone, 0, 1, 1},
      {3, {1, 2, 2, 4}, {}, {}, "node 4 is out of range (the second node of edge 2): nodes are 1 to 3",
       G::kEdge, 2, 3, 3},
      {3, {1, 2, 0, 3}, {}, {}, "node 0 is out of range (the first node of edge 2): nodes are 1 to 3",
       G::kEdge, 2, 3, 1},
      {3, {1, 2, 2, 3}, {1, 1, 1, 2, 4, 4, 3, 9}, {},
       "node 9 is out of range (the second node of update 2): nodes are 1 to 3", G::kUpdate, 2, 5, 7},
      {3, {1, 2, 2, 3}, {}, {1, 1, 2, 1, -1, 2},
       "node -1 is out of range (the first node of query 2): nodes are 1 to 3", G::kQuery, 2, 5, 3},
      {3, {1, 2, 2, 2}, {}, {}, "edge 2 joins node 2 to itself: the edges must form a tree",
       G::kEdge, 2, 3, 1},
      {3, {1, 2, 2, 1}, {}, {}, "edge 2 repeats edge 1 (nodes 2 and 1): the edges must form a tree",
       G::kEdge, 2, 3, 1},
      {4, {1, 2, 2, 3, 3, 1}, {}, {},
       "edge 3 (nodes 3 and 1) closes a cycle: the edges must form a tree", G::kEdge, 3, 4, 1},
      // A faulty tree is told before a bad node of the events, as the reader tells it.
      {4, {1, 2, 2, 3, 3, 1}, {1, 1, 1, 7}, {},
       "edge 3 (nodes 3 and 1) closes a cycle: the edges must form a tree", G::kEdge, 3, 4, 1},
      // Faults only a problem in memory can have.
      {4, {1, 2, 2, 3}, {}, {}, "a tree of 4 nodes has 3 edges, but 2 were given", G::kNone, 0, 0, 0},
      {0, {1, 2}, {}, {}, "a tree of 1 nodes has 0 edges, but 1 were given", G::kNone, 0, 0, 0},
      {2, {1, 2, 1}, {}, {}, "the edges hold 3 integers, which is no whole number of rows of 2",
       G::kNone, 0, 0, 0},
      {2, {1, 2}, {1, 2, 1}, {}, "the updates hold 3 integers, which is no whole number of rows of 4",
       G::kNone, 0, 0, 0},
      {2, {1, 2}, {}, {1, 2, 1, 1},
       "the queries hold 4 integers, which is no whole number of rows of 3", G::kNone, 0, 0, 0},
  };
  const TempDir dir("api-faults");
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.words);
    try {
      solve(Problem::view(c.nodes, c.edges, c.updates, c.queries), {2, true});
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.words);
      EXPECT_TRUE(e.rejected());
      EXPECT_EQ(e.group(), c.group);
      EXPECT_EQ(e.index(), c.index);
      EXPECT_EQ(e.line(), 0);
    }
    if (c.line == 0) continue;
    const std::string path = write_file(dir, "fault.in", text_of(c));
    try {
      read_file(path);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), path + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) +
                              ": " + c.words);
      EXPECT_TRUE(e.rejected());
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_EQ(e.group(), Error::Group::kNone);
    }
  }
}

TEST(ApiTest, FaultsOfTheCallAndOfTheFile) {
  const Problem one;
  for (const int threads : {-1, 65}) {
    try {
      solve(one, {threads, false});
      ADD_FAILURE() << threads << " threads accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "invalid thread count " + std::to_string(threads) +
                              ": expected 1 to 64, or 0 for the library's choice");
      EXPECT_TRUE(e.rejected());
    }
  }
  EXPECT_EQ(solve(one, {64, false}).answers.size(), 0u);
  const TempDir dir("api-file");
  const std::string missing = (dir.path() / "missing.in").string();
  try {
    read_file(missing);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), missing + ": No such file or directory");
    EXPECT_FALSE(e.rejected());
    EXPECT_EQ(e.kind(), Error::Kind::kCannotRead);
    EXPECT_EQ(e.line(), 0);
  }
  // A path with a NUL byte names no file, though what comes before it names one.
  const std::string good = write_file(dir, "good.in", "1 0 0\n");
  try {
    read_file(good + std::string("\0.old", 5));
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the path given holds a NUL byte, which no file's path can hold");
    EXPECT_EQ(e.kind(), Error::Kind::kRejected);
  }
  // A fault of the text that the scanner words, with its place; the error is a runtime_error.
  const std::string path = write_file(dir, "bad.in", "2 1 0\n1 2\n1 x 1 2\n");
  try {
    read_file(path);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              path + ":3:3: expected an integer (the value of update 1), found \"x\"");
    EXPECT_EQ(dynamic_cast<const Error&>(e).kind(), Error::Kind::kRejected);
    EXPECT_EQ(dynamic_cast<const Error&>(e).line(), 3);
    EXPECT_EQ(dynamic_cast<const Error&>(e).column(), 3);
  }
  // A fault with no place: the line and column stay 0 though the name looks like a place.
  const std::string packed = write_file(dir, "7:8:", std::string("\x1f\x8b\x08rest", 7));
  try {
    read_file(packed);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kRejected);
    EXPECT_EQ(e.line(), 0);
    EXPECT_EQ(e.column(), 0);
  }
}

// A file that cannot be opened or read is an Error of kind kCannotRead that carries the
// system's errno, whether open() or read() met it: a caller can tell a missing file from a
// directory or a descriptor it cannot read from. Faults of the text carry none.
TEST(ApiTest, FaultsOfReadingCarryTheirErrno) {
  const TempDir dir("api-errno");
  const std::string missing = (dir.path() / "missing.in").string();
  const std::string bad = write_file(dir, "bad.in", "2 1 0\n1 2\n1 x 1 2\n");
  const int write_only = ::open(write_file(dir, "w.in", "1 0 0\n").c_str(), O_WRONLY);
  ASSERT_GE(write_only, 0);
  const struct {
    const char* what;
    std::function<void()> call;
    Error::Kind kind;
    int error_number;
  } cases[] = {
      {"missing file", [&] { read_file(missing); }, Error::Kind::kCannotRead, ENOENT},
      {"directory", [&] { read_file(dir.path().string()); }, Error::Kind::kCannotRead, EISDIR},
      {"write-only descriptor", [&] { read(write_only, "w.in"); }, Error::Kind::kCannotRead,
       EBADF},
      {"fault of the text", [&] { read_file(bad); }, Error::Kind::kRejected, 0},
      {"fault in memory", [&] { solve(Problem(2, {1, 3}, {}, {})); }, Error::Kind::kRejected, 0},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what;
      EXPECT_EQ(e.error_number(), c.error_number) << c.what << ": " << e.what();
    }
  }
  ::close(write_only);
}

// The kind of fault a child process met when it read or solved under a cap on its address
// space `headroom_mib` MiB above what it had mapped: 0 when memory running short came as an Error of
// its own kind, 1 when the call succeeded, 2 for an Error of another kind, 3 for anything
// else thrown.
int fault_under_cap(const std::function<void()>& call, uint64_t headroom_mib) {
  const pid_t child = ::fork();
  if (child == 0) {
    const uint64_t mapped_kib = vm_size_kib();
    const uint64_t cap_bytes = (mapped_kib + headroom_mib * 1024) * 1024;
    const rlimit cap = {cap_bytes, cap_bytes};
    int code = 3;
    if (mapped_kib > 0 && ::setrlimit(RLIMIT_AS, &cap) == 0) {
      try {
        call();
        code = 1;
      } catch (const Error& e) {
        code = e.kind() == Error::Kind::kOutOfMemory ? 0 : 2;
      } catch (...) {
      }
    }
    ::_exit(code);
  }
  int wstatus = 0;
  if (child < 0 || ::waitpid(child, &wstatus, 0) != child || !WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

// Memory running short is an Error of kind kOutOfMemory, whichever call meets it and
// wherever in the call: in reading the text, in checking and copying a problem, in the run.
TEST(ApiTest, MemoryRunningShortIsAnErrorOfItsOwnKind) {
  if (kAddressSanitizer || kThreadSanitizer) {
    GTEST_SKIP() << "a sanitizer's own mappings do not fit under a cap";
  }
  constexpr int32_t kNodes = 1 << 21;  // 16 MiB of edges
  std::vector<int32_t> edges;
  edges.reserve(2 * (kNodes - 1));
  std::string text = std::to_string(kNodes) + " 0 1\n";
  for (int32_t v = 2; v <= kNodes; ++v) {
    edges.insert(edges.end(), {v - 1, v});
    text += std::to_string(v - 1) + " " + std::to_string(v) + "\n";
  }
  text += "1 1 2\n";
  const std::vector<int32_t> queries = {1, 1, 2};
  const TempDir dir("api-memory");
  const std::string path = write_file(dir, "path.in", text);
  const Problem problem = Problem::view(kNodes, edges, {}, queries);
  EXPECT_EQ(fault_under_cap([&] { read_file(path); }, 4), 0) << "read_file";
  // 4 MiB stops the copy of the edges; 48 MiB holds it, but not the run the plan makes.
  for (const uint64_t headroom_mib : {uint64_t{4}, uint64_t{48}}) {
    for (const int threads : {1, 4}) {
      for (const bool explain : {false, true}) {
        EXPECT_EQ(fault_under_cap([&] { solve(problem, {threads, explain}); }, headroom_mib), 0)
            << "solve in " << headroom_mib << " MiB on " << threads << " threads, explain "
            << explain;
      }
    }
  }
}

// Several threads solving at once, each its own problems on threads of its own, and all of
// them one problem they share: every answer must be the oracle's.
TEST(ApiTest, SeveralCallersAtOnce) {
  constexpr int kCallers = 6;
  std::vector<RandomInput> inputs;
  std::vector<std::string> expected;
  const TempDir dir("api-threads");
  std::vector<Problem> problems;
  for (int k = 0; k < kCallers; ++k) {
    const Shape shape = kShapes[static_cast<size_t>(k) % std::size(kShapes)];
    inputs.push_back(draw_input(input_seed(2101, k, shape), shape));
    expected.push_back(oracle_answers(inputs.back().text));
    problems.push_back(read_file(write_file(dir, "in" + std::to_string(k), inputs.back().text)));
  }
  std::vector<std::string> got(kCallers);
  std::vector<std::string> shared(kCallers);
  std::vector<std::thread> callers;
  for (int k = 0; k < kCallers; ++k) {
    callers.emplace_back([&, k] {
      const auto i = static_cast<size_t>(k);
      for (int round = 0; round < 5; ++round) {
        got[i] = answer_lines(solve(problems[i], {1 + k % 3, round % 2 == 1}));
        if (got[i] != expected[i]) return;
      }
      shared[i] = answer_lines(solve(problems[0], {2, k % 2 == 0}));
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (size_t i = 0; i < kCallers; ++i) {
    EXPECT_EQ(got[i], expected[i]) << "caller " << i;
    EXPECT_EQ(shared[i], expected[0]) << "caller " << i;
  }
}

// The engine's entry for a problem in memory with every size gate open, on three threads:
// the layout beside the making of the events, the parallel sorting, and every way of the
// sweep come up on small inputs, whose answers must be the oracle's.
TEST(ApiTest, InMemoryEntryThroughEveryGate) {
  const TempDir dir("api-gates");
  for (const Shape shape : kShapes) {
    for (int seed = 0; seed < 20; ++seed) {
      SCOPED_TRACE(std::string(shape_name(shape)) + " seed " + std::to_string(seed));
      const RandomInput input = draw_input(input_seed(2103, seed, shape), shape);
      const std::string path = write_file(dir, "in", input.text);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ProblemReader in(fd, path, 64);
      const Header h = in.header();
      Table<Edge> edges = in.edges(h);
      const Events events = in.events(h);
      ::close(fd);
      const std::optional<std::vector<uint8_t>> answers =
          solve_in_memory(h, edges, [&] { return events; }, 3, kAllGatesOpen);
      ASSERT_TRUE(answers.has_value());
      std::string lines;
      for (const uint8_t yes : *answers) lines += yes != 0 ? "YES\n" : "NO\n";
      EXPECT_EQ(lines, oracle_answers(input.text));
    }
  }
}

// A tree large enough for the layout, the sorting by time and the sweep to go on several
// threads: the answers through the interface, on every thread count, must be those of the
// program reading the same text, and the records the same on every thread count.
TEST(ApiTest, LargeProblemAsTheProgramSolvesIt) {
  const RandomSetup setup = {300000, 300000, 200000, 200000, {1, 2, 50, 500, 5000, 50000},
                             {1, 10, 100, 1000, 10000, 100000}, 200000, 200000, true};
  Rng rng(2102);
  const RandomInput input = random_input(setup, kAnyWhitespaceStyle, Shape::kRandom, rng);
  const TempDir dir("api-large");
  const std::string path = write_file(dir, "large.in", input.text);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> program = pathclear::solve(fd, path, 4);
  ::close(fd);
  const Problem problem = read_file(path);
  const Result first = solve(problem, {1, true});
  EXPECT_EQ(first.answers, program);
  for (const int threads : {0, 4}) {
    EXPECT_EQ(solve(problem, {threads, false}).answers, program) << threads << " threads";
    const Result explained = solve(problem, {threads, true});
    EXPECT_EQ(explained.answers, program) << threads << " threads";
    ASSERT_EQ(explained.records.size(), first.records.size());
    for (size_t i = 0; i < first.records.size(); ++i) {
      const Record& a = first.records[i];
      const Record& b = explained.records[i];
      ASSERT_EQ(std::vector<int64_t>({static_cast<int64_t>(a.reason), a.x, a.y, a.mark, a.update}),
                std::vector<int64_t>({static_cast<int64_t>(b.reason), b.x, b.y, b.mark, b.update}))
          << "query " << i + 1 << ", " << threads << " threads";
    }
  }
  const auto no = std::count(program.begin(), program.end(), 0);
  EXPECT_GT(no, 1000);
  EXPECT_LT(no, static_cast<int64_t>(program.size()) - 1000);
}

}  // namespace
}  // namespace pathclear::test
