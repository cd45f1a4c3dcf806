// Tables filled by several threads side by side.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tasks.h"
#include "tree.h"

namespace pathclear {
namespace {

// Every entry holds the value, whatever the slices, the table's size (across several 2 MiB
// pages, or less than one) and what it held before.
TEST(AssignInSlices, EveryEntryHoldsTheValue) {
  const size_t sizes[] = {0, 1, 2, 7, 4096, (size_t{5} << 20) / sizeof(ChainStep) + 3};
  const size_t share_counts[] = {1, 2, 3, 8, 64};
  for (const size_t n : sizes) {
    for (const size_t shares : share_counts) {
      for (const size_t before : {size_t{0}, n / 2, n + 9}) {
        std::vector<ChainStep> table(before, ChainStep{-5, -7});
        assign_in_slices(table, n, ChainStep{3, 4}, shares);
        ASSERT_EQ(table.size(), n) << n << " entries in " << shares << " shares";
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(table[i].top, 3) << "entry " << i << " of " << n << ", " << shares;
          ASSERT_EQ(table[i].jump, 4) << "entry " << i << " of " << n << ", " << shares;
        }
      }
    }
  }
}

}  // namespace
}  // namespace pathclear
