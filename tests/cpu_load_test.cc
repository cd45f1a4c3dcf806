// Reading the machine's load: busy CPUs from the text of /proc/loadavg.
#include "cpu_load.h"

#include <gtest/gtest.h>

#include <optional>

namespace pathclear {
namespace {

// The threads runnable now bound the busy CPUs from above, and so does the minute's
// average: a burst just begun and work just ended count for little. The caller's own
// thread is never counted.
TEST(CpuLoad, BusyIsTheLesserOfNowAndTheLastMinute) {
  struct Case {
    const char* text;
    std::optional<size_t> busy;
  };
  const Case cases[] = {
      {"0.00 0.01 0.05 1/200 4321\n", 0},            // only the caller
      {"15.02 14.90 12.00 16/300 4321\n", 15},       // fifteen busy loops for a while
      {"14.60 14.90 12.00 16/300 4321\n", 15},       // rounded to the nearest
      {"14.40 14.90 12.00 16/300 4321\n", 14},
      {"0.20 0.10 0.05 16/300 4321\n", 0},           // a burst just begun
      {"9.70 8.00 4.00 1/300 4321\n", 0},            // work just ended
      {"6.00 6.00 6.00 4/300 4321\n", 3},            // fewer runnable now than on average
      {"120.51 80.00 40.00 130/900 4321\n", 121},    // more than there are CPUs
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cpus_busy_elsewhere(c.text), c.busy);
  }
}

// What this machine's kernel writes reads as a count.
TEST(CpuLoad, ThisMachineReads) {
  EXPECT_TRUE(cpus_busy_elsewhere().has_value()) << "/proc/loadavg unread or not understood";
}

}  // namespace
}  // namespace pathclear
