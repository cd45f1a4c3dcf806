// Sets of times and tables by time, held to a plain list of members.
#include "times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace pathclear {
namespace {

// Every member of `set` in increasing order, as next() gives them.
std::vector<int32_t> members(const TimeSet& set) {
  std::vector<int32_t> out;
  for (int32_t t = set.next(0); t < kTimeSlots; t = set.next(t + 1)) out.push_back(t);
  return out;
}

struct SetCase {
  const char* name;
  std::vector<int32_t> times;  // added in this order, repeats allowed
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

std::string set_case_name(const testing::TestParamInfo<SetCase>& case_info) {
  return case_info.param.name;
}

class TimeSetCases : public testing::TestWithParam<SetCase> {};

// add() tells a new member from a repeated one; next() finds each member from every time up
// to it, across words and across the stretches that the summary skips.
TEST_P(TimeSetCases, NextFindsEveryMemberInOrder) {
  const SetCase& c = GetParam();
  TimeSet set;
  std::set<int32_t> plain;
  for (const int32_t t : c.times) {
    EXPECT_EQ(set.add(t), plain.insert(t).second) << "add(" << t << ")";
  }
  EXPECT_EQ(members(set), std::vector<int32_t>(plain.begin(), plain.end()));
  for (const int32_t t : c.times) {
    EXPECT_TRUE(set.contains(t)) << t;
    // From just after the member before it, next() lands on it.
    const auto below = plain.lower_bound(t);
    const int32_t from = below == plain.begin() ? 0 : *std::prev(below) + 1;
    EXPECT_EQ(set.next(from), t) << "next(" << from << ")";
    EXPECT_EQ(set.next(t), t);
  }
  // Past the last member there is none.
  const int32_t after = plain.empty() ? 0 : *plain.rbegin() + 1;
  EXPECT_EQ(set.next(after), kTimeSlots);
  EXPECT_EQ(set.next(kTimeSlots), kTimeSlots);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, TimeSetCases,
    testing::Values(SetCase{"empty", {}}, SetCase{"first_and_last_slot", {0, kTimeSlots - 1}},
                    SetCase{"repeats", {5, 5, 6, 5}}, SetCase{"ends_of_a_word", {63, 64, 127, 128}},
                    // 64 words of 64 times are one word of the summary.
                    SetCase{"ends_of_a_summary_word", {4095, 4096, 8191, 8192}},
                    SetCase{"far_apart", {3, 50000, kTimeSlots - 2}},
                    SetCase{"added_out_of_order", {90000, 2, 70000, 1, 64 * 64 * 3}}),
    set_case_name);

// Random sets against a plain one.
TEST(TimeSetRandom, MatchesPlainSet) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 50; ++round) {
    TimeSet set;
    std::set<int32_t> plain;
    const int count = std::uniform_int_distribution<int>(0, 300)(rng);
    // Now a narrow stretch of times, now all of them, so that words fill up as well.
    const int32_t span = round % 2 == 0 ? 200 : kTimeSlots;
    const int32_t base = std::uniform_int_distribution<int32_t>(0, kTimeSlots - span)(rng);
    for (int i = 0; i < count; ++i) {
      const int32_t t = base + std::uniform_int_distribution<int32_t>(0, span - 1)(rng);
      ASSERT_EQ(set.add(t), plain.insert(t).second);
    }
    ASSERT_EQ(members(set), std::vector<int32_t>(plain.begin(), plain.end())) << "round " << round;
    std::vector<int32_t> met;
    set.for_each([&](int32_t t) { met.push_back(t); });
    ASSERT_EQ(met, std::vector<int32_t>(plain.begin(), plain.end())) << "round " << round;
    for (int probe = 0; probe < 100; ++probe) {
      const int32_t t = std::uniform_int_distribution<int32_t>(0, kTimeSlots - 1)(rng);
      const auto it = plain.lower_bound(t);
      ASSERT_EQ(set.next(t), it == plain.end() ? kTimeSlots : *it) << "next(" << t << ")";
    }
  }
}

// A cell starts at 0 when its time is first used, also on a page that other times made
// earlier and whose other cells were set, and adds up what is added to it; a time stays used
// when its cell comes back to 0.
TEST(TimeTable, CellsStartAtZeroAndAddUp) {
  TimeTable<int64_t> table;
  constexpr auto kPage = static_cast<int32_t>(TimeTable<int64_t>::kPageCells);
  const std::vector<int32_t> times = {0, 1, kPage - 1, kPage, 3 * kPage + 7, kTimeSlots - 1};
  for (const int32_t t : times) table.add(t, t + 1);
  for (const int32_t t : times) EXPECT_EQ(table.used_cell(t), t + 1) << t;
  for (const int32_t t : times) table.add(t, -2);
  for (const int32_t t : times) EXPECT_EQ(table.used_cell(t), t - 1) << t;
  // Neighbours on pages already made start at 0 too, and a time used with nothing added is
  // used all the same.
  for (const int32_t t : {2, kPage + 1, 3 * kPage + 8}) {
    table.add(t, 0);
    EXPECT_EQ(table.used_cell(t), 0) << t;
  }
  table.add(kPage + 1, 5);
  table.add(kPage + 1, -5);
  std::vector<int32_t> expected = times;
  expected.insert(expected.end(), {2, kPage + 1, 3 * kPage + 8});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(members(table.used()), expected);
  // for_each() meets the same times in the same order.
  std::vector<int32_t> met;
  table.used().for_each([&](int32_t t) { met.push_back(t); });
  EXPECT_EQ(met, expected);
}

}  // namespace
}  // namespace pathclear
