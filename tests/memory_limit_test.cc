// The built program under a cap on its address space: a fault of the input is reported as
// that fault whether the input is a file or a pipe, and memory that more threads would need
// costs threads, not the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <initializer_list>
#include <string>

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
  // A quarter more, as what two threads need varies a little from run to run with the
  // timing of the layout beside the reading; many more stores than two would need far more.
  const long kib = smallest + smallest / 4;
  std::cout << "[          ] one and two threads run under " << smallest << " KiB; capped at "
            << kib << " KiB\n";
  for (const char* threads : {"3", "8", "64"}) expect_answers(threads, kib);
}

// Under a cap that one thread only just runs in, many threads asked for still answer: the
// plan finds the cap and takes only the threads that fit beside the run (each takes some
// memory of its own: a stack, a chunk of the file, ranges handed on, a heap of the C
// library's), and when its estimate falls short, the run starts over on one thread, as a
// regular file can be read again.
TEST_F(MemoryLimit, ManyThreadsAskedForRunInWhatTheCapHolds) {
  const long smallest = smallest_cap(file_, {"1"}, 128);
  ASSERT_GT(smallest, 0);
  const long kib = smallest + smallest / 64;
  std::cout << "[          ] one thread runs under " << smallest << " KiB; capped at " << kib
            << " KiB\n";
  expect_answers("64", kib);
}

// A larger cap holds more threads, though not as many as asked for, and the answers are the
// same; below what the run needs, it stops with one message that names the cap.
TEST_F(MemoryLimit, ThreadsAsManyAsTheCapHolds) {
  const long kib = 512L * 1024;
  const ChildEnd end = run_capped(file_, "64", kib, "--stats");
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_TRUE(end.out == answers_) << "the answers differ";
  const std::string allowed = "\n  threads allowed";
  const size_t row = end.err.find(allowed);
  ASSERT_NE(row, std::string::npos) << end.err;
  const long threads = std::strtol(end.err.c_str() + row + allowed.size(), nullptr, 10);
  EXPECT_LE(threads, 8) << "each thread may reserve 64 MiB of address space";
  if (available_cpus() >= 2) {
    EXPECT_GE(threads, 2);
  }
  EXPECT_NE(end.err.find("\n    bound            the address-space limit\n"), std::string::npos)
      << end.err;

  const long smallest = smallest_cap(file_, {"1"}, 64);
  ASSERT_GT(smallest, 0);
  const ChildEnd short_run = run_capped(file_, "1", smallest * 3 / 4);
  EXPECT_EQ(short_run.status, 2);
  EXPECT_EQ(short_run.out, "");
  // "...needs at least N MiB, and the address-space limit leaves M MiB", or, when the run
  // needed more than its estimate, "...needs more than the M MiB that the ... limit leaves".
  const std::string start = "pathclear: out of memory: the run needs ";
  EXPECT_EQ(short_run.err.rfind(start, 0), 0u) << short_run.err;
  EXPECT_NE(short_run.err.find(" MiB"), std::string::npos) << short_run.err;
  EXPECT_NE(short_run.err.find("the address-space limit leaves"), std::string::npos)
      << short_run.err;
  EXPECT_EQ(short_run.err.find('\n'), short_run.err.size() - 1) << short_run.err;
}

// --explain too: it gathers what it has learnt again on one thread, rather than stop
// where one thread would have answered.
TEST_F(MemoryLimit, ExplainStartsOverOnOneThreadWhenMemoryRunsShort) {
  const ChildEnd free_run = run_capped(file_, "1", 4L * 1024 * 1024, "--explain");
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const long smallest = smallest_cap(file_, {"1"}, 128, "--explain");
  ASSERT_GT(smallest, 0);
  // A run that starts over needs a little more than a fresh one on one thread, by an amount
  // that varies from run to run; a sixteenth more stays well below what two threads need
  // (about an eighth more here), so that they must start over.
  const long kib = smallest + smallest / 16;
  std::cout << "[          ] one thread explains under " << smallest << " KiB; capped at "
            << kib << " KiB\n";
  for (const char* threads : {"2", "64"}) expect_answers(threads, kib, free_run.out, "--explain");
}

}  // namespace
}  // namespace pathclear::test
