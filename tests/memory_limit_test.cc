// The built program under a cap on its address space: a fault of the input is reported as
// that fault whether the input is a file or a pipe, and memory that more threads would need
// costs threads, not the run.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <ostream>
#include <initializer_list>
#include <string>

#include "address_sanitizer.h"
#include "case_name.h"
#include "child_process.h"
#include "spread_input.h"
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

// Where one thread and two can run, any more can: the sweep's parts beyond what memory
// allows are never started, as their stores cannot be had, and the threads that would
// run them do not crowd the stores out.
TEST_F(MemoryLimit, StoresThatCannotBeHadCostPartsNotTheRun) {
  const long smallest = smallest_cap(file_, {"1", "2"}, 64);
  ASSERT_GT(smallest, 0);
  // A quarter more, as what two threads need varies a little from run to run with the
  // timing of the layout beside the reading; many more stores than two would need far more.
  const long kib = smallest + smallest / 4;
  std::cout << "[          ] one and two threads run under " << smallest << " KiB; capped at "
            << kib << " KiB\n";
  for (const char* threads : {"3", "8", "64"}) expect_answers(threads, kib);
}

// Under a cap that one thread only just runs in, many threads still answer: each takes some
// memory of its own (a stack, a chunk of the file, ranges handed on), and when that runs
// short the run starts over on one thread, as a regular file can be read again.
TEST_F(MemoryLimit, ManyThreadsStartOverOnOneWhenMemoryRunsShort) {
  const long smallest = smallest_cap(file_, {"1"}, 128);
  ASSERT_GT(smallest, 0);
  const long kib = smallest + smallest / 64;
  std::cout << "[          ] one thread runs under " << smallest << " KiB; capped at " << kib
            << " KiB\n";
  expect_answers("64", kib);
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

// Where the memory holds one part's store but not two, --explain on two threads sweeps in
// one part, without starting over: the smallest cap under which it runs with two threads
// allowed is where the second store cannot be had.
TEST_F(MemoryLimit, ExplainSweepsInFewerPartsWhenOnlyOneStoreFits) {
  const ChildEnd free_run = run_capped(file_, "1", 4L * 1024 * 1024, "--explain");
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const std::string two_allowed = "\n  threads allowed                          2\n";
  const auto without_starting_over = [&](long kib) {
    const ChildEnd end = run_capped(file_, "2", kib, "--explain --stats");
    return end.status == 0 && end.err.find(two_allowed) != std::string::npos;
  };
  long low = 1024;
  long high = 4L * 1024 * 1024;
  ASSERT_TRUE(without_starting_over(high));
  while (high - low > high / 512) {
    const long mid = low + (high - low) / 2;
    (without_starting_over(mid) ? high : low) = mid;
  }
  std::cout << "[          ] two threads explain without starting over from " << high
            << " KiB\n";
  // What two threads need varies a little from run to run, so the caps from there up to 4%
  // above are tried: every run answers as without a cap, and one that does not start over
  // sweeps in one part at least once.
  const std::string planned =
      "\n  sweep planned                split by time\n"
      "    threads                                2\n";
  bool fewer_parts = false;
  for (long kib = high; kib <= high + high / 25; kib += high / 256) {
    SCOPED_TRACE("capped at " + std::to_string(kib) + " KiB");
    const ChildEnd end = run_capped(file_, "2", kib, "--explain --stats");
    ASSERT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(end.out == free_run.out) << "the answers differ";
    const auto holds = [&end](const std::string& rows) {
      return end.err.find(rows) != std::string::npos;
    };
    if (holds(two_allowed) && holds(planned) && holds("\n    sweep                      1 ")) {
      fewer_parts = true;
    }
  }
  EXPECT_TRUE(fewer_parts) << "no run swept in fewer parts than planned";
}

}  // namespace
}  // namespace pathclear::test
