// The library's interface and memory, each case in a fresh process (solve_capped.cc): the
// address space a solve on several threads takes is given back when it returns, and under a
// cap on the address space the outcome is the same whatever the threads and however often.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "child_process.h"

namespace pathclear::test {
namespace {

constexpr std::chrono::seconds kBound{60};

// How a run of solve_capped ended.
struct Capped {
  int status = -1;       // 0 solved, 3 the library threw pathclear::Error
  long before_kib = 0;   // VmSize before the solve
  long after_kib = 0;    // and after
  std::string outcome;   // "answers YES HASH" or "error MESSAGE"
};

Capped solve_capped(const std::string& shape, int nodes, int events, int threads,
                    bool explain, long cap_kib) {
  const OwnedFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const ChildEnd end = run_child({PATHCLEAR_SOLVE_CAPPED, shape, std::to_string(nodes),
                                  std::to_string(events), std::to_string(threads),
                                  explain ? "1" : "0", std::to_string(cap_kib)},
                                 nothing.get(), kBound);
  Capped run;
  run.status = end.status;
  const size_t line_end = end.out.find('\n');
  if (!end.in_time || line_end == std::string::npos ||
      std::sscanf(end.out.c_str(), "vmsize %ld %ld", &run.before_kib, &run.after_kib) != 2 ||
      run.before_kib <= 0) {
    ADD_FAILURE() << "solve_capped ended with " << end.status << ": " << end.out << end.err;
    return run;
  }
  run.outcome = end.out.substr(line_end + 1);
  return run;
}

// What a problem is, as solve_capped makes it.
struct Shape {
  const char* shape;
  int nodes;
  int events;
  bool explain;
};

// Large enough for every way of several threads the library has: the layout beside the
// making of the events, the filings side by side, the sweep on one shared store (random,
// from 2^18 nodes) or in parts of times (a path, and --explain, whose search for the updates
// behind the marks runs on the threads too).
const Shape kShapes[] = {
    {"random", 300000, 100000, false},
    {"path", 300000, 100000, false},
    {"random", 300000, 100000, true},
};

// After a solve on 8 threads, and on 15, the process holds the address space it held before,
// within a tenth: the threads' stacks are gone with them, and no thread of the library took
// heap memory, for which the C library would have made it an arena of 64 MiB, kept to the
// process's end.
TEST(LibraryMemory, AddressSpaceComesBackAfterASolve) {
  if (kAddressSanitizer || kThreadSanitizer) GTEST_SKIP() << "the sanitizer maps its own";
  for (const Shape& c : kShapes) {
    for (const int threads : {8, 15}) {
      SCOPED_TRACE(std::string(c.shape) + (c.explain ? " explained" : "") + " on " +
                   std::to_string(threads) + " threads");
      const Capped run = solve_capped(c.shape, c.nodes, c.events, threads, c.explain, 0);
      ASSERT_EQ(run.status, 0) << run.outcome;
      EXPECT_LE(run.after_kib, run.before_kib + run.before_kib / 10)
          << "VmSize " << run.before_kib << " KiB before, " << run.after_kib << " after";
      // Whatever the process held before: half of one arena is too much.
      EXPECT_LT(run.after_kib - run.before_kib, 32 * 1024);
    }
  }
}

// Under a cap on the address space, a solve answers on one thread exactly when it answers on
// several, every time: each thread is counted before it starts, and memory that more threads
// or stores would need costs threads, not the solve. Below the least cap that holds the run,
// every solve stops with the same Error, not a rejection of the problem.
TEST(LibraryMemory, SameOutcomeUnderACapWhateverTheThreads) {
  if (kAddressSanitizer || kThreadSanitizer) GTEST_SKIP() << "the sanitizer cannot run capped";
  const Shape c = kShapes[0];
  const auto solve_at = [&](long cap, int threads) {
    return solve_capped(c.shape, c.nodes, c.events, threads, c.explain, cap);
  };
  const Capped free_run = solve_at(0, 1);
  ASSERT_EQ(free_run.status, 0) << free_run.outcome;
  // The least cap, to a MiB, that one thread answers under.
  long low = free_run.before_kib;  // no room for anything
  long high = 4L << 20;
  ASSERT_EQ(solve_at(high, 1).status, 0);
  while (high - low > 1024) {
    const long mid = low + (high - low) / 2;
    (solve_at(mid, 1).status == 0 ? high : low) = mid;
  }
  std::cout << "[          ] one thread answers from " << high << " KiB\n";
  for (const long cap : {low - 1024, low, high, high + 2048, high + 65536}) {
    const bool answers = cap >= high;
    for (const int threads : {1, 2, 64}) {
      for (int again = 0; again < 3; ++again) {
        SCOPED_TRACE("cap " + std::to_string(cap) + " KiB, " + std::to_string(threads) +
                     " threads, run " + std::to_string(again + 1));
        const Capped run = solve_at(cap, threads);
        if (answers) {
          EXPECT_EQ(run.status, 0) << run.outcome;
          EXPECT_EQ(run.outcome, free_run.outcome);
        } else {
          EXPECT_EQ(run.status, 3);
          EXPECT_EQ(run.outcome.rfind("error out of memory: the run needs ", 0), 0u)
              << run.outcome;
        }
      }
    }
  }
}

}  // namespace
}  // namespace pathclear::test
