// How many parts the program cuts the sweep into when the thread count is left to it: as
// many as there are CPUs, as far as the memory each part costs allows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>

#include "solve.h"
#include "tasks.h"

namespace pathclear {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(DefaultSweepParts, FollowTheCpusAndTheMemoryEachPartCosts) {
  struct Case {
    const char* what;
    size_t cpus, store, one_part, free, expected;
  };
  const Case cases[] = {
      {"the CPUs bound", 4, 10, 1000, 0, 4},
      {"two CPUs", 2, 10, 1000, 0, 2},
      {"one CPU", 1, 10, 1000, 0, 1},
      {"half of a one-part sweep bounds", 16, 100, 1000, 0, 6},
      {"a store past that bound", 16, 600, 1000, 0, 1},
      {"half of the free memory bounds", 16, 100, 10000, 600, 4},
      {"free memory past the other bound", 16, 100, 1000, 100000, 6},
      {"no CPU known", 0, 10, 1000, 0, 1},
      {"ten million nodes", 15, 98 * kMiB, 420 * kMiB, 20000 * kMiB, 3},
      {"ten million nodes, little free memory", 15, 98 * kMiB, 420 * kMiB, 300 * kMiB, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_sweep_parts(c.cpus, c.store, c.one_part, c.free), c.expected) << c.what;
  }
}

// The free memory is known on Linux, and is no more than the machine has.
TEST(DefaultSweepParts, FreeMemoryIsKnown) {
  const size_t free = available_memory();
  EXPECT_GT(free, 0u);
  const auto total = static_cast<size_t>(::sysconf(_SC_PHYS_PAGES)) *
                     static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_LE(free, total);
}

}  // namespace
}  // namespace pathclear
