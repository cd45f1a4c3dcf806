// Tables: their memory, and filling them by several threads in parallel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/table.h"
#include "engine/thread_pool.h"
#include "engine/tree.h"

namespace pathclear {
namespace {

// Every entry holds the value, whatever the threads, the table's size (across several 2 MiB
// pages, or less than one, or below where tables are mapped) and what it held before.
TEST(FillTable, EveryEntryHoldsTheValue) {
  const size_t sizes[] = {0, 1, 2, 7, 4096, TableMemory::kMapFrom / sizeof(ChainStep) + 1,
                          (size_t{5} << 20) / sizeof(ChainStep) + 3};
  ThreadPool pool;
  for (const size_t n : sizes) {
    for (const size_t threads : {size_t{1}, size_t{2}, size_t{3}, size_t{8}, size_t{64}}) {
      for (const size_t before : {size_t{0}, n / 2, n + 9}) {
        Table<ChainStep> table(before, ChainStep{-5, -7});
        fill_table(table, n, ChainStep{3, 4}, threads, &pool);
        ASSERT_EQ(table.size(), n) << n << " entries on " << threads << " threads";
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(table[i].top, 3) << "entry " << i << " of " << n << ", " << threads;
          ASSERT_EQ(table[i].jump, 4) << "entry " << i << " of " << n << ", " << threads;
        }
      }
    }
  }
}

// A table of a huge page or more begins on a huge page's boundary, so that all its whole
// pages can be huge ones; its memory can be written to its last byte, and a table grown
// past the mapped size keeps its entries.
TEST(TableMemory, LargeTablesBeginOnHugePageBoundaries) {
  for (const size_t bytes : {TableMemory::kHugePage, TableMemory::kHugePage + 1,
                             3 * TableMemory::kHugePage - 4096}) {
    Table<uint8_t> table(bytes, uint8_t{7});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.data()) % TableMemory::kHugePage, 0u) << bytes;
    EXPECT_EQ(table.back(), 7) << bytes;
  }
  Table<int32_t> grown;
  for (int32_t i = 0; i < (1 << 20); ++i) grown.push_back(i);  // from the heap to mappings
  for (int32_t i = 0; i < (1 << 20); ++i) ASSERT_EQ(grown[static_cast<size_t>(i)], i);
  // Made with no value, an entry is left as the memory holds it: a fresh mapping's zero.
  const Table<int32_t> unwritten(TableMemory::kHugePage / sizeof(int32_t));
  EXPECT_EQ(unwritten[0], 0);
  EXPECT_EQ(unwritten.back(), 0);
}

}  // namespace
}  // namespace pathclear
