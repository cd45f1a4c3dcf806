// The compact tables of --explain: an update's origin packed into 16 bytes, and the origins
// put in the sweep's order in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "engine/explain.h"
#include "engine/input.h"
#include "engine/table.h"

namespace pathclear {
namespace {

TEST(UpdateOrigin, KeepsEveryPlaceBelowItsBound) {
  // Around the 32-bit boundary each half of a place is tested on its own, and at the
  // bound the two halves meet.
  const int64_t places[] = {0,           1,          (int64_t{1} << 31) - 1, int64_t{1} << 31,
                            0xffffffffLL, 1LL << 32,  (1LL << 32) + 7,        (1LL << 47) + 3,
                            UpdateOrigin::kMostPlace};
  for (const int64_t line : places) {
    for (const int64_t column : places) {
      const UpdateOrigin origin(2147483647, line, column);
      EXPECT_EQ(origin.ordinal(), 2147483647);
      EXPECT_EQ(origin.line(), line) << "column " << column;
      EXPECT_EQ(origin.column(), column) << "line " << line;
    }
  }
}

TEST(UpdateOrigin, HoldsPlacesPastItsBoundAtTheBound) {
  const UpdateOrigin origin(5, INT64_MAX, UpdateOrigin::kMostPlace + 1);
  EXPECT_EQ(origin.ordinal(), 5);
  EXPECT_EQ(origin.line(), UpdateOrigin::kMostPlace);
  EXPECT_EQ(origin.column(), UpdateOrigin::kMostPlace);
}

TEST(PermuteInPlace, MatchesACopyOnEveryKindOfCycle) {
  std::mt19937 random(7);
  // Empty, one item, the identity, a reversal (cycles of two), one long cycle and random
  // permutations (cycles of every length). The long cycles of the larger ones are cut into
  // segments at every 8th or 128th place, followed side by side.
  std::vector<std::vector<uint32_t>> cases = {{}, {0}, {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 2, 3, 4, 0}};
  for (const size_t n : {size_t{2}, size_t{17}, size_t{1000}, size_t{5000}, size_t{100000}}) {
    std::vector<uint32_t> from(n);
    std::iota(from.begin(), from.end(), 0U);
    std::shuffle(from.begin(), from.end(), random);
    cases.push_back(from);
  }
  // One long cycle that meets no cut (4096 items are cut at every 8th place, which stay
  // where they are), and one through every place, each cut met after seven others.
  std::vector<uint32_t> around_cuts(4096);
  std::vector<uint32_t> through_cuts(4096);
  for (uint32_t i = 0; i < 4096; ++i) {
    around_cuts[i] = i % 8 == 0 ? i : (i % 8 == 7 ? (i + 2) % 4096 : i + 1);
    through_cuts[i] = (i + 1) % 4096;
  }
  cases.push_back(around_cuts);
  cases.push_back(through_cuts);
  for (const std::vector<uint32_t>& from : cases) {
    SCOPED_TRACE(testing::Message() << from.size() << " items");
    Table<UpdateOrigin> items;
    Table<uint32_t> places;
    for (size_t i = 0; i < from.size(); ++i) {
      items.push_back(UpdateOrigin(static_cast<int32_t>(i + 1), 10 * static_cast<int64_t>(i),
                                   static_cast<int64_t>(i % 5)));
      places.push_back(from[i]);
    }
    const Table<UpdateOrigin> before = items;
    permute_in_place(items, places);
    for (size_t r = 0; r < from.size(); ++r) {
      EXPECT_EQ(items[r].ordinal(), before[from[r]].ordinal()) << "place " << r;
      EXPECT_EQ(items[r].line(), before[from[r]].line()) << "place " << r;
      EXPECT_EQ(places[r], r);
    }
  }
}

}  // namespace
}  // namespace pathclear
