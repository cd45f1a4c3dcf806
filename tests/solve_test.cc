// The whole program on well-formed inputs: worked examples, random inputs held to the
// brute-force oracle, and large inputs whose answers follow from their shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.h"
#include "oracle.h"
#include "random_input.h"
#include "run_program.h"

namespace pathclear::test {
namespace {

size_t at(int64_t i) { return static_cast<size_t>(i); }

// "NO YES" -> "NO\nYES\n": answers written on one line for readability.
std::string answers(std::string_view words) {
  std::string out;
  std::istringstream in{std::string(words)};
  for (std::string word; in >> word;) out += word + "\n";
  return out;
}

// The first line, counted from 1, where two outputs differ; 0 when they are equal.
size_t first_differing_line(std::string_view a, std::string_view b) {
  size_t line = 1;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return line;
    if (a[i] == '\n') ++line;
  }
  return a.size() == b.size() ? 0 : line;
}

// ---------------------------------------------------------------------------------------
// Worked examples.

// The two ways every input here is run: with the program's own sizes, and with every size
// gate open, so that the ways meant for large inputs are taken on small ones too.
struct GateSetting {
  const char* name;
  SizeGates gates;
};
// Every gate open but the shared store's, so that the sweep goes in parts of times too.
constexpr SizeGates kPartsOfTimes = [] {
  SizeGates gates = kAllGatesOpen;
  gates.plan.shared_from = std::numeric_limits<int32_t>::max();
  return gates;
}();

// Every gate open, and the events kept on disk, read back a few at a time.
constexpr SizeGates kSpilled = [] {
  SizeGates gates = kAllGatesOpen;
  gates.plan.spill_from = 1;
  return gates;
}();

// The same, the events parsed in windows of a few lines each, on every thread.
constexpr SizeGates kSpilledInWindows = [] {
  SizeGates gates = kSpilled;
  gates.reading.window_bytes = 40;
  return gates;
}();

const GateSetting kGateSettings[] = {{"default gates", SizeGates{}},
                                     {"all gates open", kAllGatesOpen},
                                     {"all open but the shared store", kPartsOfTimes},
                                     {"spilled to disk", kSpilled},
                                     {"spilled to disk in windows of lines", kSpilledInWindows}};


struct ProgramCase {
  const char* name;
  std::string input;
  std::string expected;  // the exact standard output
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

const ProgramCase kProgramCases[] = {
    // A raise at time 3 counts from time 3 on, and is below every later time.
    {"raise_seen_at_its_time_not_before",
     "2 1 3\n1 2\n3 3 1 2\n3 1 2\n4 1 2\n2 1 2\n", answers("NO YES YES")},

    // Overlapping raises on a path: 3-4 gets 10, 2-3 and 3-4 get 5 (3-4 keeps 10).
    {"overlapping_raises", "5 2 1\n1 2\n2 3\n3 4\n4 5\n1 10 3 4\n1 5 2 4\n2 2 3\n",
     answers("NO")},
    {"overlapping_raises_second_larger",
     "5 2 1\n1 2\n2 3\n3 4\n4 5\n1 10 3 4\n1 12 2 4\n2 2 3\n", answers("NO")},
    {"overlapping_raises_other_order",
     "5 2 1\n1 2\n2 3\n3 4\n4 5\n1 5 2 4\n1 10 3 4\n2 2 3\n", answers("NO")},
    // A smaller raise never lowers an edge; a larger one lifts all of its path.
    {"overlapping_raises_keep_the_larger",
     "5 2 10\n1 2\n2 3\n3 4\n4 5\n1 10 3 4\n1 5 2 4\n"
     "6 2 3\n5 2 3\n6 3 4\n10 3 4\n11 3 4\n11 1 5\n10 5 1\n2 4 5\n2 1 2\n11 4 2\n",
     answers("YES NO NO NO YES YES NO YES YES YES")},
    {"overlapping_raises_larger_second_lifts_all",
     "5 2 6\n1 2\n2 3\n3 4\n4 5\n1 10 3 4\n1 12 2 4\n"
     "6 2 3\n12 2 3\n13 2 4\n11 3 4\n13 4 3\n2 1 2\n",
     answers("NO NO YES NO YES YES")},
    {"overlapping_raises_larger_first_kept",
     "5 2 4\n1 2\n2 3\n3 4\n4 5\n1 12 2 4\n1 10 3 4\n11 3 4\n11 2 3\n13 2 4\n13 1 5\n",
     answers("NO NO YES YES")},

    // Every query is answered on its own, however many there are.
    {"nine_queries",
     "2 1 9\n1 2\n1 50 1 2\n"
     "2 1 2\n2 1 2\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n2 1 2\n",
     answers("NO NO YES YES YES YES YES YES NO")},
    // Eight counted queries: the ninth line is not a query and prints nothing.
    {"eight_queries",
     "2 1 8\n1 2\n1 50 1 2\n"
     "2 1 2\n2 1 2\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n",
     answers("NO NO YES YES YES YES YES YES")},
    {"eight_queries_ninth_line_ignored",
     "2 1 8\n1 2\n1 50 1 2\n"
     "2 1 2\n2 1 2\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n2 1 1\n2 1 2\n",
     answers("NO NO YES YES YES YES YES YES")},

    // A single node has no edges: the numbers after the header are updates and queries.
    {"single_node", "1 1 3\n5 3 1 1\n5 1 1\n1 1 1\n0 1 1\n", answers("YES YES NO")},
    {"zero_nodes_like_one", "0 1 3\n5 3 1 1\n5 1 1\n100000 1 1\n100001 1 1\n",
     answers("YES YES NO")},
    // An update between a node and itself raises nothing, wherever the node is.
    {"update_with_equal_nodes_raises_nothing",
     "3 3 4\n1 2\n2 3\n1 9 2 2\n1 9 3 3\n1 9 1 1\n2 1 3\n2 3 2\n2 2 2\n2 2 1\n",
     answers("YES YES YES YES")},
    {"query_with_equal_nodes_after_raise",
     "3 1 4\n1 2\n2 3\n1 100000 1 3\n5 2 2\n5 3 3\n5 1 1\n5 1 3\n",
     answers("YES YES YES NO")},

    // Times the sweep never reaches.
    {"out_of_sweep_updates_raise_nothing",
     "2 5 2\n1 2\n0 9 1 2\n100001 9 1 2\n-5 9 1 2\n2147483647 9 1 2\n-2147483648 9 1 2\n"
     "1 1 2\n100000 1 2\n",
     answers("YES YES")},
    {"out_of_sweep_queries_print_no",
     "2 0 10\n1 2\n0 1 2\n100001 1 2\n-5 1 2\n2147483647 1 2\n-2147483648 1 2\n"
     "0 1 1\n100001 2 2\n-5 1 1\n2147483647 2 2\n-2147483648 1 1\n",
     answers("NO NO NO NO NO NO NO NO NO NO")},
    {"sweep_ends_reached",
     "2 2 6\n1 2\n1 7 1 2\n100000 100001 1 2\n1 1 2\n8 1 2\n1 1 1\n99999 2 1\n100000 1 2\n"
     "100000 2 2\n",
     answers("NO YES YES YES NO YES")},
    {"raise_to_largest_value_at_last_time",
     "3 1 3\n1 2\n1 3\n100000 2147483647 2 3\n100000 2 1\n100000 3 1\n99999 2 3\n",
     answers("NO NO YES")},

    // The first query and the last update share time 5; queries and updates are not listed
    // in time order. Every update of a time counts for every query of that time.
    {"update_counts_for_queries_of_its_time",
     "3 2 6\n1 2\n2 3\n7 8 1 2\n5 5 2 3\n5 2 3\n6 2 3\n3 1 3\n7 1 2\n8 1 3\n9 1 3\n",
     answers("NO YES YES NO NO YES")},
    // Several updates of one time, in any input order, all count for that time's queries.
    {"several_updates_same_time",
     "4 3 4\n1 2\n1 3\n1 4\n4 4 2 3\n4 6 3 4\n4 2 4 2\n5 2 3\n7 2 3\n7 4 1\n5 2 1\n",
     answers("NO YES YES YES")},

    // Layout of the input.
    {"edges_reversed", "3 1 3\n2 1\n3 2\n1 4 3 2\n4 1 3\n5 3 1\n4 1 2\n",
     answers("NO YES YES")},
    {"root_is_a_leaf", "4 1 3\n2 1\n2 3\n4 2\n1 6 3 4\n6 1 3\n7 3 4\n6 1 2\n",
     answers("NO YES YES")},
    {"no_updates", "3 0 2\n1 2\n2 3\n1 1 3\n100000 3 1\n", answers("YES YES")},
    {"no_queries", "3 2 0\n1 2\n2 3\n1 5 1 3\n2 5 1 2\n", ""},
    {"no_updates_no_queries", "3 0 0\n1 2\n2 3\n", ""},
    {"single_node_nothing_else", "1 0 0", ""},

    // Raise values of 0 or less leave the marks at 0, which is below every reached time.
    {"raise_values_zero_and_negative",
     "2 3 3\n1 2\n1 0 1 2\n1 -7 1 2\n1 -2147483648 2 1\n1 1 2\n2 2 1\n100000 1 2\n",
     answers("YES YES YES")},
    {"raise_value_one_blocks_time_one", "2 1 2\n1 2\n1 1 1 2\n1 1 2\n2 1 2\n",
     answers("NO YES")},

    // Two branches of a tree: a raise reaches exactly the edges of its path.
    {"seven_nodes",
     "7 3 6\n1 2\n1 3\n2 4\n2 5\n3 6\n3 7\n2 5 4 5\n3 8 6 1\n5 2 4 7\n"
     "1 4 5\n2 4 5\n6 4 5\n4 7 6\n9 2 1\n8 6 7\n",
     answers("YES NO YES NO YES NO")},
};

class DriverExamples : public ::testing::TestWithParam<ProgramCase> {};

// Events the sweep never reaches are warned of (the warnings have tests of their own).
TEST_P(DriverExamples, PrintsExpectedAnswers) {
  const ProgramCase& c = GetParam();
  for (const GateSetting& setting : kGateSettings) {
    const RunResult r = run_program(c.input, {}, Feed::kFile, setting.gates);
    EXPECT_EQ(r.status, 0) << setting.name;
    EXPECT_TRUE(only_warnings(r.err)) << setting.name << ": " << r.err;
    EXPECT_EQ(r.out, c.expected) << setting.name;
  }
}

// The oracle the random inputs are checked against gets the worked examples right too.
TEST_P(DriverExamples, OracleAgrees) {
  const ProgramCase& c = GetParam();
  EXPECT_EQ(oracle_answers(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Program, DriverExamples, ::testing::ValuesIn(kProgramCases),
                         test::CaseName());

// ---------------------------------------------------------------------------------------
// Random inputs against the oracle.

// Runs `inputs_per_shape` random inputs of each shape, from the `first_input`-th on, each
// under every gate setting; every output must match the oracle. Among queries at reached times between two distinct nodes,
// both answers must come up often.
void check_against_oracle(const RandomSetup& setup, uint64_t base_seed, int inputs_per_shape,
                          const std::vector<std::string>& args = {},
                          const std::vector<Shape>& shapes = {std::begin(kShapes),
                                                              std::end(kShapes)},
                          int first_input = 0) {
  int64_t yes = 0;
  int64_t no = 0;
  int mismatches = 0;
  for (const Shape shape : shapes) {
    for (int i = first_input; i < first_input + inputs_per_shape && mismatches < 3; ++i) {
      const uint64_t seed = input_seed(base_seed, i, shape);
      Rng rng(seed);
      const RandomInput input = random_input(setup, kAnyWhitespaceStyle, shape, rng);
      const std::string expected = oracle_answers(input.text);
      for (const GateSetting& setting : kGateSettings) {
        const RunResult r = run_program(input.text, args, Feed::kFile, setting.gates);
        if (r.status != 0 || !only_warnings(r.err) || r.out != expected) {
          ++mismatches;
          ADD_FAILURE() << "shape " << shape_name(shape) << ", seed " << seed << ", "
                        << setting.name << ": status " << r.status << ", stderr \"" << r.err
                        << "\", first differing answer " << first_differing_line(r.out, expected);
        }
      }
      std::istringstream lines(expected);
      std::string line;
      for (const bool tallied : input.tallied) {
        std::getline(lines, line);
        if (tallied) ++(line == "YES" ? yes : no);
      }
    }
  }
  const int64_t total = yes + no;
  EXPECT_GE(total, 1000);
  EXPECT_GE(yes * 5, total) << "too few YES answers: " << yes << " of " << total;
  EXPECT_GE(no * 5, total) << "too few NO answers: " << no << " of " << total;
  std::cout << "[          ] " << total << " answers tallied: " << yes << " YES, " << no
            << " NO\n";
}

// The long seeded tests go in blocks of their inputs, each block a test case of its own, so
// that the blocks run side by side; each block holds inputs of every shape.
const std::vector<Shape> kEveryShape(std::begin(kShapes), std::end(kShapes));

struct InputBlock {
  std::string name;
  int first;  // the index of its first input of each shape
  int count;  // its inputs of each shape
};

void PrintTo(const InputBlock& b, std::ostream* os) { *os << b.name; }

// `blocks` blocks of `per_block` inputs of each shape, from index 0 on.
std::vector<InputBlock> input_blocks(int blocks, int per_block) {
  std::vector<InputBlock> all;
  for (int b = 0; b < blocks; ++b) {
    const int first = b * per_block;
    all.push_back({"inputs_" + std::to_string(first) + "_to_" +
                       std::to_string(first + per_block - 1),
                   first, per_block});
  }
  return all;
}

class SmallTrees : public testing::TestWithParam<InputBlock> {};

TEST_P(SmallTrees, MatchOracle) {
  const RandomSetup setup{
      1, 40, 12, 16,
      {-2147483648, -3, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 100000, 100001, 2147483647},
      {-1, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 100000}};
  check_against_oracle(setup, 20240611, GetParam().count, {}, kEveryShape, GetParam().first);
}

// 500 inputs of each shape.
INSTANTIATE_TEST_SUITE_P(RandomDifferential, SmallTrees, testing::ValuesIn(input_blocks(10, 50)),
                         test::CaseName());

// Larger trees have many chains of heavy children, so paths split into many pieces.
class MediumTrees : public testing::TestWithParam<InputBlock> {};

TEST_P(MediumTrees, MatchOracle) {
  RandomSetup setup{100, 2000, 150, 300, {}, {}};
  for (int64_t t = 1; t <= 40; ++t) setup.times.push_back(t);
  setup.times.insert(setup.times.end(), {0, -1, 100000, 100001});
  for (int64_t w = 0; w <= 35; ++w) setup.values.push_back(w);
  check_against_oracle(setup, 777, GetParam().count, {}, kEveryShape, GetParam().first);
}

// 8 inputs of each shape.
INSTANTIATE_TEST_SUITE_P(RandomDifferential, MediumTrees, testing::ValuesIn(input_blocks(2, 4)),
                         test::CaseName());

// The sweep cut into parts of times, each part on a thread of its own with its own store,
// which first takes in the raises of earlier times that can still matter; one test case per
// thread count, so that they run side by side.
class SweepInParts : public testing::TestWithParam<const char*> {};

TEST_P(SweepInParts, MatchesOracle) {
  RandomSetup setup{100, 2000, 300, 300, {}, {}};
  for (int64_t t = 1; t <= 60; ++t) setup.times.push_back(t);
  setup.times.insert(setup.times.end(), {0, 100000, 100001});
  for (int64_t w = 0; w <= 70; ++w) setup.values.push_back(w);
  setup.values.insert(setup.values.end(), {100000, 2147483647});
  check_against_oracle(setup, 4242, 6, {"--threads", GetParam()});
}

INSTANTIATE_TEST_SUITE_P(RandomDifferential, SweepInParts, testing::Values("2", "3", "7"),
                         [](const testing::TestParamInfo<const char*>& threads) {
                           return std::string("threads_") + threads.param;
                         });

// A tree large enough for the walks of one time to go interleaved with the program's own
// sizes, with many events at every time, so that walks are started, finished and replaced in
// every lane; alone and with the work shared among threads, one test case each.
class LargeTreeWithBusyTimes : public testing::TestWithParam<const char*> {};

TEST_P(LargeTreeWithBusyTimes, MatchesOracle) {
  constexpr int64_t kNodes = 300000;
  constexpr int64_t kTimes = 12000;
  RandomSetup setup{kNodes, kNodes, 15000, 280000, {}, {}, 12000, 260000, true};
  for (int64_t t = 1; t <= kTimes; ++t) setup.times.push_back(t);
  for (int64_t lasting = 0; lasting <= 2; ++lasting) setup.values.push_back(lasting);
  check_against_oracle(setup, 3141, 1, {"--threads", GetParam()}, {Shape::kRandom});
}

INSTANTIATE_TEST_SUITE_P(RandomDifferential, LargeTreeWithBusyTimes, testing::Values("1", "2"),
                         [](const testing::TestParamInfo<const char*>& threads) {
                           return std::string("threads_") + threads.param;
                         });

// ---------------------------------------------------------------------------------------
// Large inputs whose answers follow from their shape.

struct BigUpdate {
  int64_t t;
  int64_t w;
  int64_t x;
  int64_t y;
};

struct BigQuery {
  int64_t t;
  int64_t x;
  int64_t y;
  const char* answer;
};

// The input for a tree given by `edges` (called once per edge with an append function),
// followed by the updates and queries; and the answers the queries expect.
template <class Edges>
std::pair<std::string, std::string> big_case(int64_t n, Edges&& edges,
                                             const std::vector<BigUpdate>& updates,
                                             const std::vector<BigQuery>& queries) {
  std::string text;
  text.reserve(at(n) * 16 + 64);
  append_line(text, {n, static_cast<int64_t>(updates.size()), static_cast<int64_t>(queries.size())});
  edges([&](int64_t x, int64_t y) { append_line(text, {x, y}); });
  for (const BigUpdate& u : updates) append_line(text, {u.t, u.w, u.x, u.y});
  std::string expected;
  for (const BigQuery& q : queries) {
    append_line(text, {q.t, q.x, q.y});
    expected += std::string(q.answer) + "\n";
  }
  return {std::move(text), std::move(expected)};
}

void expect_program_prints(const std::string& input, const std::string& expected) {
  const RunResult r = run_program(input);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(only_warnings(r.err)) << r.err;
  EXPECT_EQ(r.out, expected) << "first differing answer "
                             << first_differing_line(r.out, expected);
}

// A path 1 - 2 - ... - 2000000 hanging from node 1: as deep as a tree of this size gets.
TEST(BigInputs, LongPathRaisesAtDepth) {
  constexpr int64_t kN = 2000000;
  const std::vector<BigUpdate> updates = {
      {1, 5, kN - 1, kN},              // the last edge
      {7, 9, 1000000, 1000002},        // edges 1000000-1000001 and 1000001-1000002
      {8, 20, kN, kN - 2},             // the last two edges
      {9, 9, 1, 2},                    // the first edge
  };
  const std::vector<BigQuery> queries = {
      {3, 1, kN, "NO"},                // crosses the last edge (5)
      {3, 1, kN - 1, "YES"},           // stops just short of it
      {6, 1, kN, "YES"},               // 5 < 6, the middle raise comes later
      {6, kN, kN - 1, "YES"},
      {5, kN - 1, kN, "NO"},
      {7, 1, 1000000, "YES"},          // ends where the middle raise begins
      {7, 1000001, 1, "NO"},           // crosses 1000000-1000001 (9)
      {9, 1000001, 1000002, "NO"},
      {10, 999999, 1000003, "YES"},    // 9 < 10
      {9, 1000002, kN - 2, "YES"},     // between the raised stretches
      {20, kN - 3, kN, "NO"},          // crosses the 20s
      {21, 1, kN, "YES"},              // 20 is the largest mark anywhere
      {9, 1, 2, "NO"},                 // the first edge got 9 at this very time
      {10, 2, 1, "YES"},
      {4, 2, 3, "YES"},
      {8, 1500000, 1500000, "YES"},
      {100000, 1, 1, "YES"},
      {0, 1, 2, "NO"},
  };
  const auto forward = big_case(
      kN, [&](auto add) { for (int64_t i = 1; i < kN; ++i) add(i, i + 1); }, updates, queries);
  expect_program_prints(forward.first, forward.second);
  // The same path with the edges listed from the far end and each written backwards.
  const auto backward = big_case(
      kN, [&](auto add) { for (int64_t i = kN - 1; i >= 1; --i) add(i + 1, i); }, updates,
      queries);
  expect_program_prints(backward.first, backward.second);
}

// More nodes than there are times: edges far from node 1 sit at positions past 100000.
TEST(BigInputs, MarksBeyondTheTimeRange) {
  constexpr int64_t kN = 150000;
  const auto path = big_case(
      kN, [&](auto add) { for (int64_t i = 1; i < kN; ++i) add(i, i + 1); },
      {{1, 10, kN - 1, kN}, {20, 30, 120000, 120001}},
      {{5, 1, kN, "NO"},                // crosses the last edge (10)
       {11, 1, kN, "YES"},
       {5, 1, kN - 1, "YES"},           // stops just short of it
       {5, kN, kN - 1, "NO"},
       {10, kN - 1, kN, "NO"},
       {20, 1, kN, "NO"},               // the raise of 30 at this very time
       {21, 120001, kN, "YES"},
       {25, 1, 120000, "YES"},
       {25, 120002, 120000, "NO"},
       {31, kN, 1, "YES"}});
  expect_program_prints(path.first, path.second);

  // A star around node 1: every leaf hangs right below the root.
  const auto star = big_case(
      kN, [&](auto add) { for (int64_t i = 2; i <= kN; ++i) add(1, i); },
      {{1, 10, kN, 1}, {3, 7, kN - 1, 120000}},
      {{5, kN, 2, "NO"},
       {11, 2, kN, "YES"},
       {5, 2, 3, "YES"},
       {5, 120000, 1, "NO"},            // the raise of 7 came at time 3
       {2, 120000, 1, "YES"},           // and not before
       {8, 120000, kN - 1, "YES"},
       {8, kN, 120000, "NO"},
       {5, 100001, 100002, "YES"}});
  expect_program_prints(star.first, star.second);
}

}  // namespace
}  // namespace pathclear::test
