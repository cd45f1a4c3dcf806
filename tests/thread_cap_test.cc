// "At most N threads" means at most: the sweep never runs in more parts than the CPUs the
// process may run on, whatever --threads asks for, and the answers stay the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string_view>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "child_process.h"
#include "engine/explain.h"
#include "oracle.h"
#include "cli/report.h"
#include "engine/solve.h"
#include "spread_input.h"
#include "engine/tasks.h"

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

// What a run of solve_spread() answered and planned.
struct Spread {
  std::string answers;   // as lines
  size_t sweep_planned;  // the sweep's planned threads
  size_t sweep_ran;      // those that did work in it
  size_t started;        // threads the run started
};

// solve() on `input` with every gate open, so that even this small input is cut into as
// many parts as it may be, with an explainer when `explain` is set.
Spread solve_spread(const std::string& input, int threads, bool explain = false) {
  const OwnedFd in(memory_file("cap-in"));
  write_fully(in.get(), input);
  if (::lseek(in.get(), 0, SEEK_SET) != 0) throw_errno("lseek");
  RunReport report;
  Explainer explainer;
  const std::vector<uint8_t> ans =
      solve(in.get(), "-", threads, kAllGatesOpen, &report, explain ? &explainer : nullptr);
  std::string out;
  for (const uint8_t yes : ans) out += yes ? "YES\n" : "NO\n";
  return {out, report.plan().sweep_threads, report.threads_of(Phase::kSweep),
          report.plan().threads_started};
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
      const Spread run = solve_spread(input, threads);
      EXPECT_EQ(run.answers, expected);
      EXPECT_EQ(run.sweep_planned, 2u);
      EXPECT_LE(run.sweep_ran, 2u);
      EXPECT_LE(run.started, 1u);
    }
  }
  // With every CPU the same request gets more parts, where there are more CPUs: it is the
  // CPUs that held it to two.
  const Spread run = solve_spread(input, 64);
  EXPECT_EQ(run.answers, expected);
  EXPECT_EQ(run.sweep_planned, static_cast<size_t>(std::min(available_cpus(), 64)));
}

// On one CPU no phase starts a thread, however many are asked for: not the sweep, nor the
// layout beside the reading, nor --explain's work beside it.
TEST(ThreadCap, OneCpuStartsNoThread) {
  const std::string input = even_work_input();
  const std::string expected = oracle_answers(input);
  const CpuAffinity one(1);
  for (const bool explain : {false, true}) {
    SCOPED_TRACE(explain ? "--explain" : "plain");
    const Spread run = solve_spread(input, 64, explain);
    EXPECT_EQ(run.answers, expected);
    EXPECT_EQ(run.sweep_planned, 1u);
    EXPECT_EQ(run.started, 0u);
  }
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


// Where the system lets no thread start (a cap of one process for the user, as `ulimit -u 1`
// sets), the run still answers, all on its own thread, and --stats says so: each phase ran
// on one thread, whatever the plan allowed, and no thread was started.
TEST(ThreadCap, StatsShowTheThreadsThatRan) {
  if (kAddressSanitizer) GTEST_SKIP() << "LeakSanitizer needs a thread of its own at exit";
  const std::string input = even_work_input();
  const OwnedFd in(memory_file("nproc-in"));
  write_fully(in.get(), input);
  ASSERT_EQ(::lseek(in.get(), 0, SEEK_SET), 0);
  const OwnedFd out(memory_file("nproc-out"));
  const OwnedFd err(memory_file("nproc-err"));
  const char* const argv[] = {PATHCLEAR_BINARY, "--stats", "--threads", "4", nullptr};
  // Opened here, so that the child runs it from the descriptor: as `nobody` it may not be
  // let through the directories on the binary's path (a private temporary one, say).
  const OwnedFd binary(::open(PATHCLEAR_BINARY, O_RDONLY | O_CLOEXEC));
  ASSERT_GE(binary.get(), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls that are safe after fork() in a threaded process, up to exec.
    const gid_t nobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      ::_exit(120);
    }
    const struct rlimit one = {1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(121);
    if (::dup2(in.get(), 0) < 0 || ::dup2(out.get(), 1) < 0 || ::dup2(err.get(), 2) < 0) {
      ::_exit(122);
    }
    ::fexecve(binary.get(), const_cast<char* const*>(argv), environ);
    ::_exit(123);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_fully(err.get());
  EXPECT_EQ(read_fully(out.get()), oracle_answers(input));
  const std::string stats = read_fully(err.get());
  std::istringstream lines(stats.substr(stats.find("  phase ")));
  std::string line;
  std::getline(lines, line);  // the table's head
  for (const char* phase : {"reading", "layout", "sorting by time", "sweep", "output"}) {
    ASSERT_TRUE(std::getline(lines, line)) << stats;
    // The name, then the threads and the seconds.
    std::istringstream row(line.substr(line.find(phase) + std::string_view(phase).size()));
    int threads = 0;
    EXPECT_EQ(line.find_first_not_of(' '), line.find(phase)) << line;
    ASSERT_TRUE(row >> threads) << line;
    EXPECT_EQ(threads, 1) << phase;
  }
  EXPECT_NE(stats.find("  threads allowed                          4\n"), std::string::npos)
      << stats;
  EXPECT_NE(stats.find("  threads started                          0\n"), std::string::npos)
      << stats;
}

}  // namespace
}  // namespace pathclear::test
