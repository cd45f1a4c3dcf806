// "At most N threads" means at most: the sweep never runs in more parts than the CPUs the
// process may run on, whatever --threads asks for, and the answers stay the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "oracle.h"
#include "solve.h"
#include "spread_input.h"
#include "tasks.h"

namespace pathclear::test {
namespace {

// Narrows the CPUs this thread may run on, and those of the threads and processes it
// starts, to the first `count` it may run on now; puts them back at the end of the scope.
class CpuAffinity {
 public:
  explicit CpuAffinity(int count) {
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw_errno("sched_getaffinity");
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrow);
        ++taken;
      }
    }
    if (::sched_setaffinity(0, sizeof narrow, &narrow) != 0) throw_errno("sched_setaffinity");
  }
  CpuAffinity(const CpuAffinity&) = delete;
  CpuAffinity& operator=(const CpuAffinity&) = delete;
  ~CpuAffinity() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

// A random tree of 3000 nodes with 6000 updates and 6000 queries at times 1 to 1000, each
// update lasting a few times: the work spreads evenly over the times, so that a sweep cut
// into as many parts as it may be gets faster with each.
std::string even_work_input() {
  return spread_input({20261220, 3000, 6000, 1000, 5},
                      [](int v, const SpreadDraw& draw) { return draw(1, v - 1); });
}

// solve() on `input` with every gate open, so that even this small input is cut into as
// many parts as it may be; the answers as lines, and how many parts the sweep ran in.
std::pair<std::string, size_t> solve_spread(const std::string& input, int threads) {
  const OwnedFd in(memory_file("cap-in"));
  write_fully(in.get(), input);
  if (::lseek(in.get(), 0, SEEK_SET) != 0) throw_errno("lseek");
  RunReport report;
  const std::vector<uint8_t> ans = solve(in.get(), "-", threads, kAllGatesOpen, &report);
  std::string out;
  for (const uint8_t yes : ans) out += yes ? "YES\n" : "NO\n";
  return {out, report.threads_of(Phase::kSweep)};
}

TEST(ThreadCap, NoMorePartsThanCpus) {
  if (available_cpus() < 2) GTEST_SKIP() << "the process may run on one CPU only";
  const std::string input = even_work_input();
  const std::string expected = oracle_answers(input);
  {
    const CpuAffinity two(2);
    ASSERT_EQ(available_cpus(), 2);
    for (const int threads : {2, 3, 64}) {
      SCOPED_TRACE(threads);
      const auto [answers, parts] = solve_spread(input, threads);
      EXPECT_EQ(answers, expected);
      EXPECT_EQ(parts, 2u);
    }
  }
  // With every CPU the same request gets more parts, where there are more CPUs: it is the
  // CPUs that held it to two.
  const auto [answers, parts] = solve_spread(input, 64);
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(parts, static_cast<size_t>(std::min(available_cpus(), 64)));
}

// The built program under the same two CPUs, as `taskset -c` would start it.
TEST(ThreadCap, ProgramOnTwoCpusAnswersTheSame) {
  if (available_cpus() < 2) GTEST_SKIP() << "the process may run on one CPU only";
  const std::string input = even_work_input();
  const std::string expected = oracle_answers(input);
  const CpuAffinity two(2);
  for (const char* threads : {"1", "2", "64"}) {
    SCOPED_TRACE(threads);
    const ChildEnd end = run_child_fed({PATHCLEAR_BINARY, "--threads", threads},
                                       endless(input, ""), std::chrono::seconds(60));
    ASSERT_TRUE(end.in_time);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, expected);
  }
}

}  // namespace
}  // namespace pathclear::test
