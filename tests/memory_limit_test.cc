// The built program under a cap on its address space: a fault of the input is reported as
// that fault whether the input is a file or a pipe, memory that more threads would need
// costs threads, not the run, and the same command under the same cap ends the same way
// every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <initializer_list>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "case_name.h"
#include "child_process.h"
#include "spread_input.h"
#include "engine/tasks.h"
#include "temp_dir.h"

namespace pathclear::test {
namespace {

// Every run here ends well within this; one that does not has hung.
constexpr std::chrono::seconds kBound{60};

// "ulimit -v KIB && ": the cap on the address space, in KiB, as a prefix of a shell command;
// nothing under AddressSanitizer, which cannot start in so little.
std::string cap(long kib) {
  return kAddressSanitizer ? "" : "ulimit -v " + std::to_string(kib) + " && ";
}

// ---------------------------------------------------------------------------------------
// Room made ahead that the input cannot fill.

// A header whose counts a large file could hold, and a fault right after it.
struct Promise {
  std::string name;   // test name
  std::string input;  // the file's first bytes; zero bytes fill it up to 400 MB
  std::string err;    // the message, the input being standard input
};

void PrintTo(const Promise& c, std::ostream* os) { *os << c.name; }

const Promise kPromises[] = {
    {"Edges", "100000000 0 0\n1 x\n",
     "pathclear: -:2:3: expected an integer (the second node of edge 1), found \"x\"\n"},
    {"Updates", "3 100000000 0\n1 2\n2 3\n1 x\n",
     "pathclear: -:4:3: expected an integer (the value of update 1), found \"x\"\n"},
    {"Queries", "3 0 100000000\n1 2\n2 3\n1 x\n",
     "pathclear: -:4:3: expected an integer (the first node of query 1), found \"x\"\n"},
};

class UnfilledRoom : public testing::TestWithParam<Promise> {};

// A 400 MB file would hold the members its header promises, and room for them is made
// ahead from its size; under a cap of 600,000 KiB that room cannot be had. Through a pipe,
// whose size is not known, none is made ahead. Either way the message is the input's fault.
TEST_P(UnfilledRoom, SameMessageFromFileAndPipe) {
  const Promise& c = GetParam();
  const TempDir dir("memory");
  const std::string file = dir.write("input", c.input, 400000000);
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    const std::string run = "exec \"$1\" --threads " + std::string(threads);
    for (const std::string& script : {cap(600000) + run + " < \"$2\"",
                                      "cat \"$2\" | (" + cap(600000) + run + ")"}) {
      SCOPED_TRACE(script);
      const ChildEnd end = run_script(script, file, kBound);
      ASSERT_TRUE(end.in_time);
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(end.out, "");
      EXPECT_EQ(end.err, c.err);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MemoryLimit, UnfilledRoom, testing::ValuesIn(kPromises),
                         test::CaseName());

// ---------------------------------------------------------------------------------------
// Threads whose stores cannot be had.

// A path of 200,000 nodes with as many updates and queries spread over all times, each
// update lasting a few: a sweep that may take many parts is planned in several.
std::string spread_over_times() {
  return spread_input({8, 200000, 200000, 100000, 50},
                      [](int v, const SpreadDraw&) { return v - 1; });
}

// Runs the program with `threads` (and `more` arguments) on the file under a cap of `kib`
// KiB.
ChildEnd run_capped(const std::string& file, const std::string& threads, long kib,
                    const std::string& more = "") {
  return run_script(cap(kib) + "exec \"$1\" " + more + " --threads " + threads + " < \"$2\"",
                    file, kBound);
}

// The smallest cap, to within 1/`precision` of it, under which the program answers with
// each of `threads`; -1 when it does not even under 4 GiB.
long smallest_cap(const std::string& file, std::initializer_list<const char*> threads,
                  long precision, const std::string& more = "") {
  const auto all_run = [&](long kib) {
    for (const char* count : threads) {
      if (run_capped(file, count, kib, more).status != 0) return false;
    }
    return true;
  };
  long low = 1024;               // too little to start in
  long high = 4L * 1024 * 1024;  // 4 GiB: plenty
  if (!all_run(high)) return -1;
  while (high - low > high / precision) {
    const long mid = low + (high - low) / 2;
    (all_run(mid) ? high : low) = mid;
  }
  return high;
}

// The input of the tests below, in a file, and its answers on one thread without a cap.
class MemoryLimit : public testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under a cap";
    file_ = dir_.write("input", spread_over_times());
    const ChildEnd free_run = run_capped(file_, "1", 4L * 1024 * 1024);
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    answers_ = free_run.out;
  }

  // Adds a failure unless `threads` threads (with `more` arguments) under a cap of `kib`
  // KiB print `answers`.
  void expect_answers(const char* threads, long kib, const std::string& answers,
                      const std::string& more = "") const {
    SCOPED_TRACE(std::string("--threads ") + threads + " " + more);
    const ChildEnd end = run_capped(file_, threads, kib, more);
    ASSERT_TRUE(end.in_time);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    // Compared whole, but not printed whole: the answers run to megabytes.
    EXPECT_TRUE(end.out == answers) << end.out.size() << " bytes of answers, not the "
                                    << answers.size() << " expected";
  }
  void expect_answers(const char* threads, long kib) const {
    expect_answers(threads, kib, answers_);
  }

  const TempDir dir_{"memory"};
  std::string file_;
  std::string answers_;
};

// Where one thread and two can run, any more can: the plan takes no more threads, and the
// sweep no more parts with stores of their own, than the memory holds.
TEST_F(MemoryLimit, ThreadsAndStoresBeyondTheCapCostThreadsNotTheRun) {
  const long smallest = smallest_cap(file_, {"1", "2"}, 64);
  ASSERT_GT(smallest, 0);
  // A quarter more: many more stores than two would need far more.
  const long kib = smallest + smallest / 4;
  std::cout << "[          ] one and two threads run under " << smallest << " KiB; capped at "
            << kib << " KiB\n";
  for (const char* threads : {"3", "8", "64"}) expect_answers(threads, kib);
}

// Under a cap that one thread only just runs in, many threads asked for still answer: the
// plan finds the cap and takes only the threads that fit beside the most the run takes on
// one thread, each counted at what it reserves (a stack, a chunk of the file, what a pass
// gives it), before any is started.
TEST_F(MemoryLimit, ManyThreadsAskedForRunInWhatTheCapHolds) {
  const long smallest = smallest_cap(file_, {"1"}, 128);
  ASSERT_GT(smallest, 0);
  const long kib = smallest + smallest / 64;
  std::cout << "[          ] one thread runs under " << smallest << " KiB; capped at " << kib
            << " KiB\n";
  expect_answers("64", kib);
}

// The same command under the same cap ends the same way every time, whatever the threads:
// below the least cap that one thread answers under, every run stops for want of memory;
// from it on, every run answers, from a file and from a pipe. Nothing depends on the timing
// of the threads or on a run before (a thread of the run reserves its stack and no arena of
// the C library's, and no run is started over on fewer threads).
TEST_F(MemoryLimit, SameOutcomeAtEveryCapWhateverTheThreads) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
    const auto run = [&](const char* threads, long kib) {
      const std::string command = "exec \"$1\" --threads " + std::string(threads);
      return run_script(pipe ? "cat \"$2\" | (" + cap(kib) + command + ")"
                             : cap(kib) + command + " < \"$2\"",
                        file_, kBound);
    };
    long low = 1024;
    long high = 4L * 1024 * 1024;
    ASSERT_EQ(run("1", high).status, 0);
    while (high - low > 1024) {
      const long mid = low + (high - low) / 2;
      (run("1", mid).status == 0 ? high : low) = mid;
    }
    std::cout << "[          ] one thread answers from " << high << " KiB\n";
    // Just below and from the least cap on, then where a thread more would fit if it took
    // no more than its stack, and where it would if it took an arena (64 MiB) too.
    std::vector<long> caps = {low - 2048, low, high, high + 1024, high + 4096};
    if (!pipe) {
      for (const long more : {65536, 66560, 67584}) caps.push_back(high + more);
    }
    for (const long kib : caps) {
      for (const char* threads : {"1", "2", "8", "64"}) {
        for (int again = 0; again < 3; ++again) {
          SCOPED_TRACE("capped at " + std::to_string(kib) + " KiB, --threads " + threads);
          const ChildEnd end = run(threads, kib);
          ASSERT_TRUE(end.in_time);
          if (kib >= high) {
            EXPECT_EQ(end.status, 0) << end.err;
            EXPECT_TRUE(end.out == answers_) << "the answers differ";
          } else {
            EXPECT_EQ(end.status, 2);
            EXPECT_EQ(end.err.rfind("pathclear: out of memory: the run needs ", 0), 0u)
                << end.err;
          }
        }
      }
    }
  }
}

// A larger cap holds more threads, up to as many as asked for or as there are CPUs: a
// thread costs no more than its stack and its buffers, not the 64 MiB of address space of
// an arena of the C library's.
TEST_F(MemoryLimit, ThreadsAsManyAsTheCapHolds) {
  const long kib = 512L * 1024;
  const ChildEnd end = run_capped(file_, "64", kib, "--stats");
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_TRUE(end.out == answers_) << "the answers differ";
  const std::string allowed = "\n  threads allowed";
  const size_t row = end.err.find(allowed);
  ASSERT_NE(row, std::string::npos) << end.err;
  const long threads = std::strtol(end.err.c_str() + row + allowed.size(), nullptr, 10);
  EXPECT_EQ(threads, std::min<long>(available_cpus(), 64));
  EXPECT_NE(end.err.find("\n    bound            the address-space limit\n"), std::string::npos)
      << end.err;
}

// A number of MiB in `text` after `key`, or -1.
double number_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The message of a run that memory stops names what the run needs at least, as --stats
// tells it, and what the cap leaves: the cap less what the process had mapped when the run
// began, the same from one run to the next. When the cap leaves less than the run needs at
// least, it says both; else that the run needed more than the cap leaves.
TEST_F(MemoryLimit, OutOfMemoryNamesWhatTheRunNeedsAndTheCapLeaves) {
  // The room under a cap that holds the run, and what the run needs at least.
  const long roomy = 512L * 1024;
  const ChildEnd stats = run_capped(file_, "1", roomy, "--stats");
  ASSERT_EQ(stats.status, 0) << stats.err;
  const double needed = number_after(stats.err, "memory needed at least, MiB");
  const double room = number_after(stats.err, "memory room, MiB");
  ASSERT_GT(needed, 1);
  ASSERT_GT(room, needed);
  // What the process has mapped when the run begins, in MiB: the same under any cap.
  const double mapped = static_cast<double>(roomy) / 1024.0 - room;
  const auto mib_in = [](const std::string& err, const std::string& before) {
    return number_after(err, before);
  };
  const auto expect_near_mib = [](double got, double expected, const char* what) {
    // The message rounds up to a whole MiB, --stats to a tenth.
    EXPECT_GE(got, expected - 0.05) << what;
    EXPECT_LE(got, expected + 1.05) << what;
  };
  // A cap that leaves half of what the run needs at least.
  const long short_cap = static_cast<long>((mapped + needed / 2) * 1024);
  const ChildEnd short_run = run_capped(file_, "4", short_cap);
  EXPECT_EQ(short_run.status, 2);
  EXPECT_EQ(short_run.out, "");
  EXPECT_EQ(short_run.err.rfind("pathclear: out of memory: the run needs at least ", 0), 0u)
      << short_run.err;
  expect_near_mib(mib_in(short_run.err, "the run needs at least "), needed, "needed");
  expect_near_mib(mib_in(short_run.err, "the address-space limit leaves "), needed / 2,
                  "left");
  EXPECT_EQ(short_run.err.find('\n'), short_run.err.size() - 1) << short_run.err;
  // A cap just below the least that one thread answers under: the run needs more than it
  // leaves, whichever the estimate says.
  const long smallest = smallest_cap(file_, {"1"}, 256);
  ASSERT_GT(smallest, 0);
  const long below = smallest - 1024;
  const double left = static_cast<double>(below) / 1024.0 - mapped;
  const ChildEnd just_short = run_capped(file_, "4", below);
  EXPECT_EQ(just_short.status, 2);
  if (left > needed) {
    EXPECT_EQ(just_short.err.rfind("pathclear: out of memory: the run needs more than the ", 0),
              0u)
        << just_short.err;
    expect_near_mib(mib_in(just_short.err, "needs more than the "), left, "left");
    EXPECT_NE(just_short.err.find(" MiB that the address-space limit leaves\n"),
              std::string::npos)
        << just_short.err;
  } else {
    expect_near_mib(mib_in(just_short.err, "the run needs at least "), needed, "needed");
    expect_near_mib(mib_in(just_short.err, "the address-space limit leaves "), left, "left");
  }
}

// --explain too: its parts of times and its search for the updates behind the marks take a
// store each, which the plan counts, so that where one thread explains, many do.
TEST_F(MemoryLimit, ExplainRunsInWhatTheCapHolds) {
  const ChildEnd free_run = run_capped(file_, "1", 4L * 1024 * 1024, "--explain");
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const long smallest = smallest_cap(file_, {"1"}, 128, "--explain");
  ASSERT_GT(smallest, 0);
  const long kib = smallest + smallest / 16;
  std::cout << "[          ] one thread explains under " << smallest << " KiB; capped at "
            << kib << " KiB\n";
  for (const char* threads : {"2", "64"}) expect_answers(threads, kib, free_run.out, "--explain");
}

}  // namespace
}  // namespace pathclear::test
