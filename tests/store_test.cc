#include "store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace pathclear {
namespace {

constexpr int32_t kWide = 100000;

// One operation in a scripted case: a raise (lo, hi, val) or a check that get(lo, hi) == val.
struct Step {
  bool raise;
  int32_t lo;
  int32_t hi;
  int32_t val;
};

struct ScriptCase {
  const char* name;
  int32_t size;
  std::vector<Step> steps;
};

class StoreScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(StoreScript, RaisesThenReads) {
  const ScriptCase& c = GetParam();
  Store store(c.size);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    if (s.raise) {
      store.go(s.lo, s.hi, s.val);
    } else {
      EXPECT_EQ(store.get(s.lo, s.hi), s.val) << "step " << i << ": get " << s.lo << ".." << s.hi;
    }
  }
}

constexpr bool R = true;   // raise
constexpr bool G = false;  // get and compare

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreScript,
    ::testing::Values(
        ScriptCase{"fresh_store_reads_zero", kWide, {{G, 1, kWide, 0}, {G, 7, 7, 0}, {G, 9, 8, 0}}},
        ScriptCase{"single_position", kWide,
                   {{R, 3, 3, 5}, {G, 1, kWide, 5}, {G, 4, 4, 0}, {G, 2, 2, 0}, {G, 3, 3, 5}}},
        // A raise over a node that already holds a larger maximum must still lift the
        // positions under it that are lower.
        ScriptCase{"raise_under_larger_maximum", kWide,
                   {{R, 4, 4, 10}, {R, 3, 4, 5}, {G, 3, 3, 5}, {G, 4, 4, 10}}},
        ScriptCase{"larger_raise_covers_both", kWide,
                   {{R, 4, 4, 10}, {R, 3, 4, 12}, {G, 3, 3, 12}, {G, 4, 4, 12}}},
        ScriptCase{"whole_range_reaches_a_leaf", kWide,
                   {{R, 1, kWide, 7}, {G, 50, 50, 7}, {G, kWide, kWide, 7}, {G, 1, 1, 7}}},
        ScriptCase{"pending_raise_then_partial_raise", 16,
                   {{R, 1, 16, 3}, {R, 5, 6, 9}, {G, 5, 5, 9}, {G, 7, 7, 3}, {G, 1, 4, 3},
                    {G, 1, 16, 9}}},
        ScriptCase{"empty_range_and_non_positive_values", 8,
                   {{R, 5, 4, 9}, {R, 1, 8, 0}, {R, 1, 8, -4}, {G, 1, 8, 0}}},
        ScriptCase{"one_position_store", 1, {{G, 1, 1, 0}, {R, 1, 1, 4}, {G, 1, 1, 4}}}),
    [](const ::testing::TestParamInfo<ScriptCase>& row) { return row.param.name; });

// Every range, on every small size, against a plain array of marks.
TEST(StoreExhaustive, EveryRangeMatchesPlainArray) {
  std::mt19937 rng(12345);
  for (int32_t size = 1; size <= 12; ++size) {
    for (int round = 0; round < 20; ++round) {
      Store store(size);
      std::vector<int32_t> plain(static_cast<size_t>(size) + 1, 0);
      for (int op = 0; op < 3 * size; ++op) {
        int32_t lo = std::uniform_int_distribution<int32_t>(1, size)(rng);
        int32_t hi = std::uniform_int_distribution<int32_t>(1, size)(rng);
        if (lo > hi) std::swap(lo, hi);
        const int32_t val = std::uniform_int_distribution<int32_t>(-1, 9)(rng);
        store.go(lo, hi, val);
        for (int32_t p = lo; p <= hi; ++p) plain[static_cast<size_t>(p)] = std::max(plain[static_cast<size_t>(p)], val);
        for (int32_t ql = 1; ql <= size; ++ql) {
          int32_t expect = 0;
          for (int32_t qr = ql; qr <= size; ++qr) {
            expect = std::max(expect, plain[static_cast<size_t>(qr)]);
            ASSERT_EQ(store.get(ql, qr), expect)
                << "size " << size << " round " << round << " op " << op << " get " << ql << ".." << qr;
          }
        }
      }
    }
  }
}

// Raises of one time may be applied in any order: the marks come out the same.
TEST(StoreExhaustive, RaisesCommute) {
  std::mt19937 rng(777);
  constexpr int32_t kSize = 37;
  for (int round = 0; round < 200; ++round) {
    std::vector<Step> raises;
    for (int i = 0; i < 8; ++i) {
      int32_t lo = std::uniform_int_distribution<int32_t>(1, kSize)(rng);
      int32_t hi = std::uniform_int_distribution<int32_t>(1, kSize)(rng);
      if (lo > hi) std::swap(lo, hi);
      raises.push_back({R, lo, hi, std::uniform_int_distribution<int32_t>(1, 20)(rng)});
    }
    Store forward(kSize);
    Store shuffled(kSize);
    for (const Step& s : raises) forward.go(s.lo, s.hi, s.val);
    std::shuffle(raises.begin(), raises.end(), rng);
    for (const Step& s : raises) shuffled.go(s.lo, s.hi, s.val);
    for (int32_t p = 1; p <= kSize; ++p) ASSERT_EQ(forward.get(p, p), shuffled.get(p, p)) << "position " << p;
  }
}

}  // namespace
}  // namespace pathclear
