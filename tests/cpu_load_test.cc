// Reading what the process gets of the CPUs: busy CPUs from the text of /proc/loadavg, and
// the cgroup's quota of CPU time from the files of cgroup v1 and v2.
#include "engine/cpu_load.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pathclear {
namespace {

// The busy CPUs are the threads runnable now but the caller's own, whatever the averages
// say: work begun a moment ago counts in full, and work just ended not at all.
TEST(CpuLoad, BusyIsWhatRunsNow) {
  struct Case {
    const char* text;
    std::optional<size_t> busy;
  };
  const Case cases[] = {
      {"0.00 0.01 0.05 1/200 4321\n", 0},            // only the caller
      {"15.02 14.90 12.00 16/300 4321\n", 15},       // fifteen busy loops for a while
      {"14.40 14.90 12.00 16/300 4321\n", 15},       // the averages lag behind them
      {"0.20 0.10 0.05 16/300 4321\n", 15},          // fifteen begun a moment ago
      {"0.00 0.00 0.00 4/300 4321\n", 3},            // three begun on a quiet machine
      {"9.70 8.00 4.00 1/300 4321\n", 0},            // work just ended
      {"6.00 6.00 6.00 4/300 4321\n", 3},            // fewer runnable now than on average
      {"120.51 80.00 40.00 130/900 4321\n", 129},    // more than there are CPUs
      {"0.00 0.01 0.05 0/200 4321\n", 0},            // a kernel that leaves the caller out
      {"1.5 1.0 1.0 3/10 1", 2},                     // no newline, short decimals
      // Not what the kernel writes: no count of busy CPUs.
      {"", std::nullopt},
      {"0.00 0.01 0.05\n", std::nullopt},
      {"0.00 0.01 0.05 1 4321\n", std::nullopt},
      {"0.00 0.01 0.05 x/200 4321\n", std::nullopt},
      {"0.00 0.01 0.05 1/ 4321\n", std::nullopt},
      {"-1.00 0.01 0.05 1/200 4321\n", std::nullopt},
      {"1 0.01 0.05 1/200 4321\n", std::nullopt},
      {"1.x 0.01 0.05 1/200 4321\n", std::nullopt},
      {"99999999999999999999999.00 1.00 1.00 3/10 1\n", std::nullopt},
      {"0.00 x 0.05 3/200 4321\n", std::nullopt},
      {"0.00 0.01 3/200 4321\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cpus_busy_elsewhere(c.text), c.busy);
  }
}

// What this machine's kernel writes reads as a count, and two threads that began to spin
// a moment ago count at once, whatever the averages were.
TEST(CpuLoad, ThisMachineReadsWhatRunsNow) {
  EXPECT_TRUE(cpus_busy_elsewhere().has_value()) << "/proc/loadavg unread or not understood";
  std::atomic<bool> stop{false};
  std::atomic<int> spinning{0};
  std::vector<std::thread> spinners;
  for (int k = 0; k < 2; ++k) {
    spinners.emplace_back([&] {
      spinning.fetch_add(1);
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  while (spinning.load() < 2) std::this_thread::yield();
  // A spinning thread is runnable whether or not it holds a CPU at the instant of the read.
  const std::optional<size_t> busy = cpus_busy_elsewhere();
  stop = true;
  for (std::thread& spinner : spinners) spinner.join();
  ASSERT_TRUE(busy.has_value());
  EXPECT_GE(*busy, 2u);
}

// A quota's CPUs: the quotient rounded up, 1 at least; no quota, and nonsense, are none.
TEST(CpuQuota, CpusOfAQuota) {
  struct Case {
    const char* cpu_max;          // as cgroup v2 writes it
    std::optional<size_t> cpus;
  };
  const Case cases[] = {
      {"150000 100000\n", 2}, {"100000 100000\n", 1}, {"1000 100000\n", 1},
      {"1600000 100000", 16},  {"max 100000\n", std::nullopt},
      {"", std::nullopt},       {"150000\n", std::nullopt},    {"x 100000\n", std::nullopt},
      {"150000 0\n", std::nullopt},  {"-5 100000\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu_max);
    EXPECT_EQ(cpus_of_cpu_max(c.cpu_max), c.cpus);
  }
  EXPECT_EQ(cpus_of_quota(250000, 100000), 3u);
  EXPECT_EQ(cpus_of_quota(-1, 100000), std::nullopt);  // cgroup v1's "no quota"
}

// The cgroups of a made-up machine: the least quota on the way from the process's own
// cgroups up to their roots, under v1's cpu hierarchy and v2's unified one.
class CpuQuotaOfCgroups : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "cgroups-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // cgroup v1, the cpu controller mounted with cpuacct: a quota on box, none below it.
    v1("", "-1");
    v1("/box", "250000");
    v1("/box/job", "-1");
    v1("/free", "-1");
    // cgroup v2: a slice without a quota, a service in it with one.
    put("/slice/cpu.max", "max 100000\n");
    put("/slice/svc/cpu.max", "150000 100000\n");
    put("/slice/svc/task/cpu.max", "400000 100000\n");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void put(const std::string& file, const std::string& text) {
    const std::filesystem::path path = root_ + file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void v1(const std::string& group, const std::string& quota) {
    put("/cpu,cpuacct" + group + "/cpu.cfs_quota_us", quota + "\n");
    put("/cpu,cpuacct" + group + "/cpu.cfs_period_us", "100000\n");
  }

  std::string root_;
};

TEST_F(CpuQuotaOfCgroups, TheLeastOnTheWayUp) {
  struct Case {
    const char* own;  // the process's /proc/self/cgroup
    std::optional<size_t> cpus;
  };
  const Case cases[] = {
      {"4:cpu,cpuacct:/box/job\n", 3},                       // the parent's
      {"4:cpu,cpuacct:/box\n", 3},
      {"4:cpu,cpuacct:/free\n", std::nullopt},
      {"4:cpu,cpuacct:/\n", std::nullopt},
      {"0::/slice/svc/task\n", 2},                           // less above than on its own
      {"0::/slice\n", std::nullopt},
      {"4:cpu,cpuacct:/box/job\n0::/slice/svc\n", 2},       // both hierarchies: the least
      {"9:name=systemd:/\n4:cpuacct:/box\n2:memory:/box\n", std::nullopt},  // no cpu
      {"3:cpu:/box\n", std::nullopt},                        // not mounted there
      {"", std::nullopt},
      {"nonsense\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    EXPECT_EQ(cpu_quota(c.own, root_), c.cpus);
  }
}

}  // namespace
}  // namespace pathclear
