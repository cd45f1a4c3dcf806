// Events kept on disk: what goes in comes back by span of times, nothing is left in the
// directory, and a directory that cannot take the events stops the run with one line. A
// regular file's events go there parsed in windows side by side: the rows of the reader in
// order, with their ordinals, whatever the window and the threads, and every input that the
// reader in order must word or warn of handed back to it.
#include "engine/spill.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/input.h"
#include "engine/memory_budget.h"
#include "engine/run_plan.h"
#include "engine/run_monitor.h"
#include "engine/solve.h"
#include "engine/stop.h"
#include "engine/thread_pool.h"
#include "engine/window_input.h"
#include "random_input.h"
#include "run_program.h"
#include "temp_dir.h"

namespace pathclear {
namespace {

bool empty_directory(const std::filesystem::path& dir) {
  return std::filesystem::directory_iterator(dir) == std::filesystem::directory_iterator();
}

// Random events at every time and outside the sweep's, added one by one, come back span by
// span: each span's updates and queries in the order added, at its own times only, and
// none outside the sweep's times; the file is gone from the directory from the start.
TEST(Spill, GivesBackEachSpanInOrder) {
  const test::TempDir dir("spill");
  std::mt19937 rng(31);
  for (const size_t spans : {size_t{1}, size_t{7}, size_t{512}}) {
    SCOPED_TRACE(std::to_string(spans) + " spans");
    Spill spill(dir.path().string(), spans, 3);
    EXPECT_TRUE(empty_directory(dir.path()));
    std::vector<Update> updates;
    std::vector<SpilledQuery> queries;
    for (int i = 0; i < 5000; ++i) {
      const auto t = static_cast<int32_t>(rng() % (kLastTime + 3)) - 1;  // -1 .. kLastTime + 1
      if (i % 2 == 0) {
        const Update u{t, P{static_cast<int32_t>(i), 2, 3}};
        spill.add(u);
        if (in_sweep(t)) updates.push_back(u);
      } else {
        const Query q{t, static_cast<int32_t>(i), 5};
        spill.add(q, i);
        if (in_sweep(t)) queries.push_back({q, i});
      }
    }
    spill.finish();
    EXPECT_TRUE(empty_directory(dir.path()));
    EXPECT_GT(spill.bytes(), 0u);
    size_t updates_back = 0;
    size_t queries_back = 0;
    for (size_t k = 0; k < spill.spans(); ++k) {
      Table<Update> got_updates;
      Table<SpilledQuery> got_queries;
      spill.read_span(k, got_updates, got_queries);
      ASSERT_EQ(got_updates.size(), spill.updates_in(k));
      ASSERT_EQ(got_queries.size(), spill.queries_in(k));
      const int32_t first = spill.first_time(k);
      const int32_t last = k + 1 < spill.spans() ? spill.first_time(k + 1) - 1 : kLastTime;
      std::vector<Update> want_updates;
      for (const Update& u : updates) {
        if (u.t >= first && u.t <= last) want_updates.push_back(u);
      }
      std::vector<SpilledQuery> want_queries;
      for (const SpilledQuery& q : queries) {
        if (q.query.t >= first && q.query.t <= last) want_queries.push_back(q);
      }
      ASSERT_EQ(got_updates.size(), want_updates.size()) << "span " << k;
      for (size_t i = 0; i < want_updates.size(); ++i) {
        ASSERT_EQ(got_updates[i].t, want_updates[i].t) << "span " << k;
        ASSERT_EQ(got_updates[i].p.fr, want_updates[i].p.fr) << "span " << k;
      }
      ASSERT_EQ(got_queries.size(), want_queries.size()) << "span " << k;
      for (size_t i = 0; i < want_queries.size(); ++i) {
        ASSERT_EQ(got_queries[i].ordinal, want_queries[i].ordinal) << "span " << k;
        ASSERT_EQ(got_queries[i].query.t, want_queries[i].query.t) << "span " << k;
      }
      updates_back += got_updates.size();
      queries_back += got_queries.size();
    }
    EXPECT_EQ(updates_back, updates.size());
    EXPECT_EQ(queries_back, queries.size());
    EXPECT_EQ(spill.first_time(0), kFirstTime);
  }
}

// Sets $TMPDIR for as long as it lives, then puts back what was there.
class TmpdirSet {
 public:
  explicit TmpdirSet(const std::string& dir) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  TmpdirSet(const TmpdirSet&) = delete;
  TmpdirSet& operator=(const TmpdirSet&) = delete;
  ~TmpdirSet() {
    if (had_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Every gate open and the events spilled: a directory that cannot take the events stops the
// run with one line and status 2, having written no answer, whether it is missing or fills
// up (a small tmpfs, where the machine lets the test mount one); one that can is left as
// it was, and the input answered.
TEST(Spill, ADirectoryThatCannotTakeTheEventsStopsTheRun) {
  SizeGates spilled = kAllGatesOpen;
  spilled.plan.spill_from = 1;
  std::string input = "3 400 1\n1 2\n2 3\n";
  for (int i = 0; i < 400; ++i) input += std::to_string(1 + i % 50) + " 60 1 3\n";
  input += "70 1 3\n";
  const test::TempDir dir("spill-full");
  {
    const TmpdirSet missing("/nonexistent-pathclear-dir");
    const test::RunResult r = test::run_program(input, {}, test::Feed::kFile, spilled);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "pathclear: cannot make a file to spill the events to in "
              "/nonexistent-pathclear-dir: No such file or directory\n");
  }
  const std::string small = (dir.path() / "small").string();
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k") == 0) {
    const TmpdirSet full(small);
    const test::RunResult r = test::run_program(input, {}, test::Feed::kFile, spilled);
    ::umount(small.c_str());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("pathclear: cannot spill the events to " + small +
                                  ": No space left on device (after "))
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  } else {
    std::cout << "[          ] no tmpfs could be mounted: the full disk is not tried\n";
  }
  std::filesystem::remove(small);
  const TmpdirSet room(dir.path().string());
  const test::RunResult r = test::run_program(input, {}, test::Feed::kPipe, spilled);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "YES\n");
  EXPECT_TRUE(empty_directory(dir.path()));
}

// ---------------------------------------------------------------------------------------
// The events of a regular file parsed in windows.

using namespace std::string_literals;

// A memory file holding `junk` and then `input`, its offset at the input's first byte.
int file_with(const std::string& input, const std::string& junk = "") {
  const int fd = test::memory_file("pathclear-windows");
  test::write_fully(fd, junk + input);
  if (::lseek(fd, static_cast<off_t>(junk.size()), SEEK_SET) < 0) test::throw_errno("lseek");
  return fd;
}

// The events as a reader hands them on: the updates that can block a query, and every query
// with the ordinal it was given.
struct ReadEvents {
  bool whole = false;  // read() took the input
  std::vector<Update> updates;
  std::vector<std::pair<Query, int32_t>> queries;
  size_t windows = 0;  // calls of take()
};

// The header and the edges of the file `fd` from its offset, read in order; then its events
// in windows of `window_bytes` on `threads` threads, each window's rows handed on and then
// after_take() called. The bytes parsed are added to `parsed`, when given.
ReadEvents read_in_windows(int fd, size_t window_bytes, size_t threads,
                           std::atomic<int64_t>* parsed = nullptr,
                           const std::function<void()>& after_take = {}) {
  ProblemReader in(fd, "-", SizeGates{}.reading.block_bytes);
  const Header header = in.header();
  in.edges(header);
  ReadingGates gates;
  gates.window_bytes = window_bytes;
  ThreadPool pool(threads - 1);
  EventWindows windows(fd, in.file_offset().value(), header, gates, &pool);
  windows.count_parsed_bytes(parsed, static_cast<int64_t>(in.bytes_read()));
  ReadEvents got;
  got.whole = windows.read(threads, [&](std::span<const Update> updates,
                                        std::span<const Query> queries, int32_t ordinal) {
    for (const Update& u : updates) {
      if (can_block(u.t, u.p.val)) got.updates.push_back(u);
    }
    for (const Query& q : queries) got.queries.emplace_back(q, ordinal++);
    ++got.windows;
    if (after_take) after_take();
  });
  return got;
}

// The events the reader in order keeps, from the file's offset `at`.
Events read_in_order(int fd, off_t at) {
  if (::lseek(fd, at, SEEK_SET) < 0) test::throw_errno("lseek");
  ProblemReader in(fd, "-", SizeGates{}.reading.block_bytes);
  const Header header = in.header();
  in.edges(header);
  return in.events(header);
}

// Adds a failure for each event where the windows' differ from the reader in order's, and
// for each query whose ordinal is not its place in the input.
void expect_same(const ReadEvents& got, const Events& want) {
  ASSERT_TRUE(got.whole);
  ASSERT_EQ(got.updates.size(), want.updates.size());
  for (size_t i = 0; i < want.updates.size(); ++i) {
    const Update& g = got.updates[i];
    const Update& w = want.updates[i];
    ASSERT_TRUE(g.t == w.t && g.p.val == w.p.val && g.p.fr == w.p.fr && g.p.to == w.p.to)
        << "kept update " << i + 1 << ": " << g.t << " " << g.p.val << " " << g.p.fr << " "
        << g.p.to;
  }
  ASSERT_EQ(got.queries.size(), want.queries.size());
  for (size_t j = 0; j < want.queries.size(); ++j) {
    const auto& [g, ordinal] = got.queries[j];
    const Query& w = want.queries[j];
    ASSERT_EQ(ordinal, static_cast<int32_t>(j + 1)) << "query " << j + 1;
    ASSERT_TRUE(g.t == w.t && g.fr == w.fr && g.to == w.to)
        << "query " << j + 1 << ": " << g.t << " " << g.fr << " " << g.to;
  }
}

// Windows from a byte, smaller than a token, to larger than the input.
constexpr size_t kWindowBytes[] = {1, 2, 3, 7, 16, 100, size_t{1} << 17};
constexpr size_t kThreads[] = {1, 2, 5};

struct WindowCase {
  const char* name;
  std::string input;
  std::string junk = "";  // bytes before the input, read by someone else
};

// Inputs whose windows end in numbers of every length, signs, CRLF and every kind of space,
// updates left out, a single node, the events on the header's line, a number longer than a
// small window, and a file read from past its start.
const WindowCase kWindowCases[] = {
    {"CrlfAndSigns", "3 2 2\r\n1 2\r\n+2 +3\r\n+1 -0 1 3\r\n2 +5 1 +3\r\n2 1 3\r\n+4 3 1\r\n"},
    {"OneLineEndingInANumber", "3 1 2 1 2 2 3 1 3 1 3 2 1 3 4 3 1"},
    {"LeadingZerosAndLongNumbers",
     "3 1 2\n01 2\n2 03\n0000000000000099999 0000000000002147483647 1 3\n"
     "100000 1 3\n0000000000004 3 1\n"},
    {"EveryKindOfSpace", "\f3\t1\v2\r1 2\n\n2 3 1\t\t3 1 3 2 1 3 4 3 1\v\f\r\n"},
    {"UpdatesLeftOut",
     "3 5 2\n1 2\n2 3\n5 4 1 3\n9 2 1 2\n100000 7 2 3\n2 -2147483648 3 1\n7 7 2 2\n3 1 3\n"
     "100000 2 1\n"},
    {"SingleNode", "1 1 3\n5 3 1 1\n5 1 1\n1 1 1\n7 1 1"},
    {"ZeroNodes", "0 1 1 5 3 1 1 5 1 1\n\n\n"},
    {"OnlyQueries", "2 0 3\n1 2\n1 1 2\n2 2 1\n3 1 1\n"},
    {"OnlyUpdates", "2 3 0\n1 2\n1 5 1 2\n2 1 2 1\n3 9 1 1\n"},
    {"NumberLongerThanTheWindows", "2 1 1\n1 2\n" + std::string(300, '0') + "1 5 1 2 4 2 1\n"},
    {"ReadFromPastItsStart", "3 1 1\n1 2\n2 3\n1 5 1 3\n2 3 1\n", "9 9 9\n1 2 3\n"},
};

// Every input and random ones, each window and thread count: the rows of the reader in
// order, the queries numbered in order, and the bytes parsed counted up to the whole input.
TEST(EventWindows, GiveTheRowsOfTheReaderInOrder) {
  std::vector<WindowCase> cases(std::begin(kWindowCases), std::end(kWindowCases));
  const test::RandomSetup setup{
      2, 40, 60, 60, {1, 2, 3, 50, 99999, 100000}, {0, 1, 2, 5, 100000}};
  for (int i = 0; i < 12; ++i) {
    const test::Shape shape = test::kShapes[static_cast<size_t>(i) % std::size(test::kShapes)];
    test::Rng rng(test::input_seed(77, i, shape));
    cases.push_back(
        {"random", test::random_input(setup, test::kAnyWhitespaceStyle, shape, rng).text});
  }
  for (const WindowCase& c : cases) {
    const test::OwnedFd fd(file_with(c.input, c.junk));
    const auto at = static_cast<off_t>(c.junk.size());
    const Events want = read_in_order(fd.get(), at);
    for (const size_t window : kWindowBytes) {
      for (const size_t threads : kThreads) {
        SCOPED_TRACE(std::string(c.name) + ", windows of " + std::to_string(window) +
                     " bytes, " + std::to_string(threads) + " threads");
        if (::lseek(fd.get(), at, SEEK_SET) < 0) test::throw_errno("lseek");
        std::atomic<int64_t> parsed{0};
        const ReadEvents got = read_in_windows(fd.get(), window, threads, &parsed);
        expect_same(got, want);
        EXPECT_EQ(parsed.load(), static_cast<int64_t>(c.input.size()));
      }
    }
  }
}

// An input that the reader in order must word or warn of, its fault after many events, so
// that it comes in a later window than the first.
struct TurnedDown {
  const char* name;
  std::string updates;  // the lines after the good updates
  std::string queries;  // the lines after the good queries
  int extra_updates;    // updates the header counts beyond the good ones
  int extra_queries;    // queries likewise
};

// An input of 6 nodes on a path, 30 good updates, then `c.updates`, 30 good queries, then
// `c.queries`.
std::string turned_down_input(const TurnedDown& c) {
  std::string text = "6 " + std::to_string(30 + c.extra_updates) + " " +
                     std::to_string(30 + c.extra_queries) + "\n1 2\n2 3\n3 4\n4 5\n5 6\n";
  for (int i = 0; i < 30; ++i) text += std::to_string(1 + i) + " 40 1 " + std::to_string(2 + i % 5) + "\n";
  text += c.updates;
  for (int j = 0; j < 30; ++j) text += std::to_string(2 + j) + " 6 " + std::to_string(1 + j % 5) + "\n";
  text += c.queries;
  return text;
}

const TurnedDown kTurnedDown[] = {
    {"LetterInAnUpdate", "7 9 x 5\n", "", 1, 0},
    {"DecimalInAQuery", "", "7 1.5 2\n", 0, 1},
    {"ValueAbove32Bits", "7 2147483648 1 2\n", "", 1, 0},
    {"UpdateNodeOutOfRange", "7 9 1 7\n", "", 1, 0},
    {"QueryNodeZero", "", "7 0 2\n", 0, 1},
    {"NegativeNode", "", "7 -1 2\n", 0, 1},
    {"TokenTooLong", "", "7 " + std::string(70000, '0') + "1 2\n", 0, 1},
    {"EndsInAnUpdate", "7 9 1\n", "", 1, 0},
    {"EndsInAQuery", "", "7 1", 0, 1},
    {"QueryCountedButMissing", "", "", 0, 1},
    {"UpdateBeforeTheSweep", "0 9 1 2\n", "", 1, 0},
    {"QueryAfterTheSweep", "", "100001 1 2\n", 0, 1},
    {"MoreAfterTheLastQuery", "", "\n\n  12\n", 0, 0},
    {"TextAfterTheLastQuery", "", "the end\n", 0, 0},
};

// Each fault, event outside the sweep's times and token after the last query turns the
// input down, after windows were handed on, on one thread and several, with what was
// counted as parsed taken back.
TEST(EventWindows, HandBackWhatTheReaderInOrderWordsOrWarnsOf) {
  for (const TurnedDown& c : kTurnedDown) {
    const test::OwnedFd fd(file_with(turned_down_input(c)));
    for (const size_t window : {size_t{16}, size_t{64}}) {
      for (const size_t threads : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(std::string(c.name) + ", windows of " + std::to_string(window) +
                     " bytes, " + std::to_string(threads) + " threads");
        if (::lseek(fd.get(), 0, SEEK_SET) < 0) test::throw_errno("lseek");
        std::atomic<int64_t> parsed{0};
        const ReadEvents got = read_in_windows(fd.get(), window, threads, &parsed);
        EXPECT_FALSE(got.whole);
        EXPECT_GT(got.windows, 1u);
        EXPECT_EQ(parsed.load(), 0);
      }
    }
  }
}

// A file that shrinks while its windows are read is handed back, whether it is cut inside
// an event or between two, or emptied.
TEST(EventWindows, AFileThatShrinksWhileReadIsHandedBack) {
  const std::string input = turned_down_input({"", "", "", 0, 0});
  const size_t events_from = input.find("1 40");
  for (const size_t keep : {events_from, events_from + 50, input.find("2 6 1"), size_t{0}}) {
    for (const size_t threads : {size_t{1}, size_t{3}}) {
      SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes, " + std::to_string(threads) +
                   " threads");
      const test::OwnedFd fd(file_with(input));
      bool cut = false;
      const ReadEvents got = read_in_windows(fd.get(), 32, threads, nullptr, [&] {
        if (!cut && ::ftruncate(fd.get(), static_cast<off_t>(keep)) != 0) {
          test::throw_errno("ftruncate");
        }
        cut = true;
      });
      EXPECT_FALSE(got.whole);
      EXPECT_TRUE(cut);
    }
  }
}

// The program spills the events of a file parsed in windows, and meets each input that the
// windows hand back with the status, the answers and the messages of the reader in order
// (a run on one thread), --stats counts included.
TEST(Spill, InputsTheWindowsHandBackReadAsInOrder) {
  SizeGates windows = kAllGatesOpen;
  windows.plan.spill_from = 1;
  windows.reading.window_bytes = 16;
  for (const TurnedDown& c : kTurnedDown) {
    SCOPED_TRACE(c.name);
    const std::string input = turned_down_input(c);
    const test::RunResult in_order =
        test::run_program(input, {"--threads", "1", "--stats"}, test::Feed::kFile, windows);
    ASSERT_NE(in_order.err, "");
    for (const char* threads : {"2", "4"}) {
      const test::RunResult r =
          test::run_program(input, {"--threads", threads, "--stats"}, test::Feed::kFile, windows);
      EXPECT_EQ(r.status, in_order.status) << threads << " threads";
      EXPECT_EQ(r.out, in_order.out) << threads << " threads";
      // The messages, and the counts of --stats up to its phases and their times.
      const auto counts = [](const std::string& err) { return err.substr(0, err.find("  phase")); };
      EXPECT_EQ(counts(r.err), counts(in_order.err)) << threads << " threads";
    }
  }
}

// The engine's watcher of a spilled run: counts the bytes parsed, and asks for the stop at
// the first poll after a window of events has been handed on, in the reading of the events
// (the second reading phase).
class StopInTheEvents final : public RunMonitor, public RunStop {
 public:
  RunStop* stop() override { return this; }
  std::atomic<int64_t>* bytes_parsed() override { return &parsed_; }
  void begin(Phase phase) override {
    if (phase == Phase::kReading) ++readings_;
  }
  void end(Phase phase, size_t) override {
    if (phase == Phase::kReading && readings_ == 2) events_read_ = true;
  }
  void poll() noexcept override {
    if (readings_ == 2 && parsed_.load() > events_from_ && !requested()) {
      parsed_when_asked_ = parsed_.load();
      request();
    }
  }
  void events_from(int64_t bytes) { events_from_ = bytes; }
  bool events_read() const { return events_read_; }
  int64_t parsed_when_asked() const { return parsed_when_asked_; }

 private:
  std::atomic<int64_t> parsed_{0};
  int readings_ = 0;
  bool events_read_ = false;
  int64_t events_from_ = 0;
  int64_t parsed_when_asked_ = 0;
};

// A stop asked for while the windows are parsed ends the run there, before the reading of
// the events ends, with its progress counted and the spill's file gone.
TEST(Spill, AStopEndsTheParseInWindows) {
  const test::TempDir dir("spill-stop");
  const TmpdirSet tmpdir(dir.path().string());
  SizeGates gates;
  gates.plan.spill_from = 1;
  gates.reading.window_bytes = 64;
  const std::string input = turned_down_input({"", "", "", 0, 0});
  const test::OwnedFd fd(file_with(input));
  StopInTheEvents monitor;
  monitor.events_from(static_cast<int64_t>(input.find("1 40")));
  bool stopped = false;
  try {
    solve(fd.get(), "-", 3, gates, &monitor, nullptr);
  } catch (const RunStopped&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(monitor.events_read());
  EXPECT_GT(monitor.parsed_when_asked(), static_cast<int64_t>(input.find("1 40")));
  EXPECT_LT(monitor.parsed_when_asked(), static_cast<int64_t>(input.size()));
  EXPECT_TRUE(empty_directory(dir.path()));
}

// The plan parses a regular file's spilled events in windows on several threads exactly
// when the room holds a window beside the run on one thread and a thread more, and then
// counts the window in what the run takes at most: under every room from one that barely
// holds the tree to none. A pipe, and a run on one thread, read in order.
TEST(Spill, PlanParsesInWindowsWhereTheRoomHoldsThem) {
  SizeGates gates;
  gates.plan.spill_from = 1;
  const Header header{1000, 1 << 22, 1 << 22};
  const size_t window = EventWindows::bytes_needed(gates.reading);
  const auto plan_of = [&](int threads, const MemoryRoom& room, bool pipe) {
    RunPlan plan = plan_run(threads, 8, false, room, gates);
    plan.tables_grow = pipe;
    plan_memory(plan, header);
    return plan;
  };
  int with_windows = 0;
  int without = 0;
  for (size_t mib = 8; mib <= 400; mib += 4) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const MemoryRoom room{mib << 20, MemoryRoom::Kind::kAddressSpace};
    const RunPlan one = plan_of(1, room, false);
    if (!one.spill || one.memory_most > room.bytes) continue;  // not even the tree fits
    EXPECT_FALSE(one.spill_windows);
    EXPECT_FALSE(plan_of(8, room, true).spill_windows);
    const RunPlan several = plan_of(8, room, false);
    ASSERT_TRUE(several.spill);
    const bool fits = room.bytes - one.memory_most >= window + several.thread_memory;
    EXPECT_EQ(several.spill_windows, fits);
    EXPECT_EQ(several.memory_most, one.memory_most + (fits ? window : 0));
    EXPECT_LE(several.memory_most + (several.threads_allowed - 1) * several.thread_memory,
              room.bytes);
    ++(fits ? with_windows : without);
  }
  EXPECT_GT(with_windows, 0);
  EXPECT_GT(without, 0);
  EXPECT_TRUE(plan_of(8, MemoryRoom{}, false).spill_windows);
}

}  // namespace
}  // namespace pathclear
