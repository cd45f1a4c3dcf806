// Counts at the top of their range: the loops over a group's members end right after the
// last one however large the count, checked on the loop itself in the regular suite and on a
// stream of 2147483647 updates in a slow test that is only run when asked for:
//
//   build/tests/pathclear_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_*'
//
// (it streams 16 GiB through a pipe: a minute or more).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine/input.h"

namespace pathclear::test {
namespace {

constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// What a loop that goes on past `most` members is stopped with.
struct WentTooFar {
  int64_t member;  // the member past them
};

// The members a loop over first..last visits, in order; a loop that has not ended after
// `most` visits fails the test and is stopped there, as it might never end.
std::vector<int64_t> visited(int64_t first, int64_t last, size_t most) {
  std::vector<int64_t> seen;
  try {
    for_each_member(first, last, [&](int64_t i) {
      if (seen.size() == most) throw WentTooFar{i};
      seen.push_back(i);
    });
  } catch (const WentTooFar& past) {
    ADD_FAILURE() << "the loop went on after " << most << " members, to " << past.member;
  }
  return seen;
}

TEST(ExtremeCounts, LoopOverMembersEndsAfterTheLast) {
  struct Range {
    int64_t first;
    int64_t last;
    std::vector<int64_t> members;
  };
  const Range ranges[] = {
      {1, 0, {}},
      {1, -1, {}},  // the edges of a tree of zero nodes
      {1, 3, {1, 2, 3}},
      {kMaxCount - 2, kMaxCount, {kMaxCount - 2, kMaxCount - 1, kMaxCount}},
      {kMaxCount, kMaxCount, {kMaxCount}},
      {kMaxCount - 1, kMaxCount - 1, {kMaxCount - 1}},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::to_string(r.first) + ".." + std::to_string(r.last));
    EXPECT_EQ(visited(r.first, r.last, r.members.size() + 1), r.members);
  }
}

// A header with the largest update count, then every one of those updates, then a query;
// each update at time 0, which the sweep never reaches, so that none is kept.
TEST(ExtremeCounts, DISABLED_StreamOfTheLargestUpdateCount) {
  constexpr int64_t kPerBlock = int64_t{1} << 17;  // updates in a block of 1 MiB
  std::string block;
  for (int64_t i = 0; i < kPerBlock; ++i) block += "0 0 1 1\n";
  std::string rest;  // the updates that do not fill a block
  for (int64_t i = 0; i < kMaxCount % kPerBlock; ++i) rest += "0 0 1 1\n";
  // The input ends after the query: a loop that went past the last update would report
  // that, rather than wait.
  const Producer producer{"1 " + std::to_string(kMaxCount) + " 1\n", block,
                          static_cast<uint64_t>(kMaxCount / kPerBlock), rest + "1 1 1\n", false};
  const ChildEnd end = run_child_fed({PATHCLEAR_BINARY}, producer, std::chrono::minutes(30));
  ASSERT_TRUE(end.in_time);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.out, "YES\n");
  std::cout << "[          ] " << kMaxCount << " updates read in " << end.seconds << " s\n";
}

}  // namespace
}  // namespace pathclear::test
