// The sweep on one store shared among threads, by itself: its answers against the oracle's
// on random small trees, for every thread count and batch size, and its count of the times
// swept.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "oracle.h"
#include "engine/run_plan.h"
#include "engine/shared_sweep.h"
#include "engine/sweep.h"
#include "engine/thread_pool.h"
#include "engine/tree.h"

namespace pathclear {
namespace {

// A problem as the engine's tables and as text for the oracle.
struct Problem {
  int32_t n = 1;
  std::vector<Edge> edges;
  std::vector<Update> updates;
  std::vector<Query> queries;
  std::string text;
};

// The tree's shapes: a random tree, a path (one long chain) and a star (only short ones).
enum class Shape { kRandom, kPath, kStar };

Problem random_problem(Shape shape, int32_t n, int events, std::mt19937& rng) {
  Problem p;
  p.n = n;
  const auto pick = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
  };
  for (int32_t x = 2; x <= n; ++x) {
    const int32_t parent = shape == Shape::kPath ? x - 1 : shape == Shape::kStar ? 1 : pick(1, x - 1);
    // Either end first, as an input may have it.
    p.edges.push_back(pick(0, 1) == 0 ? Edge{parent, x} : Edge{x, parent});
  }
  // Few times, so that many events share one; values that last a while or to the end.
  for (int i = 0; i < events; ++i) {
    const int32_t t = pick(1, 12);
    p.updates.push_back({t, P{pick(1, n), pick(1, n), pick(0, 1) == 0 ? t + pick(0, 6) : kLastTime}});
    p.queries.push_back({pick(1, 14), pick(1, n), pick(1, n)});
  }
  p.text = std::to_string(n) + " " + std::to_string(p.updates.size()) + " " +
           std::to_string(p.queries.size()) + "\n";
  for (const Edge& e : p.edges) p.text += std::to_string(e.x) + " " + std::to_string(e.y) + "\n";
  for (const Update& u : p.updates) {
    p.text += std::to_string(u.t) + " " + std::to_string(u.p.val) + " " + std::to_string(u.p.fr) +
              " " + std::to_string(u.p.to) + "\n";
  }
  for (const Query& q : p.queries) {
    p.text += std::to_string(q.t) + " " + std::to_string(q.fr) + " " + std::to_string(q.to) + "\n";
  }
  return p;
}

std::string answer_lines(const std::vector<uint8_t>& answers) {
  std::string text;
  for (const uint8_t yes : answers) text += yes != 0 ? "YES\n" : "NO\n";
  return text;
}

// The batch sizes the sweep may take: the program's, a batch of one event, batches bounded
// only by the ranges they hold, and every gate open.
std::vector<std::pair<const char*, SizeGates>> batch_settings() {
  SizeGates single;
  single.shared.most_batch = 1;
  SizeGates by_ranges;
  by_ranges.shared.first_batch = 1;
  by_ranges.shared.least_range_budget = 1;
  by_ranges.shared.nodes_per_batch_event = 1;
  by_ranges.shared.least_batch = 1;
  return {{"default", SizeGates{}},
          {"one event a batch", single},
          {"batches by their ranges", by_ranges},
          {"every gate open", kAllGatesOpen}};
}

// On every shape, thread count and batch size, the answers are the oracle's and every time
// is counted as swept once.
TEST(SharedSweep, MatchesTheOracleForEveryThreadCountAndBatch) {
  std::mt19937 rng(20261221);
  ThreadPool pool;
  for (const Shape shape : {Shape::kRandom, Shape::kPath, Shape::kStar}) {
    for (int round = 0; round < 12; ++round) {
      const int32_t n = 2 + static_cast<int32_t>(rng() % 90);
      const Problem p = random_problem(shape, n, 1 + static_cast<int>(rng() % 60), rng);
      const std::string expected = test::oracle_answers(p.text);
      for (const auto& [setting, gates] : batch_settings()) {
        Tree tree(n, p.edges, Tree::Use::kWalksOnly, gates.layout, 1, &pool);
        ASSERT_TRUE(tree.init());
        tree.mk_hld();
        tree.keep_walk_only();
        const Table<int32_t> heads = tree.chain_heads();
        const Filed s = file_updates(p.updates, tree.hld);
        const Filed q = file_queries(p.queries, tree.hld);
        for (const size_t threads : {size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
          SCOPED_TRACE(std::string(setting) + ", " + std::to_string(threads) + " threads, " +
                       "input:\n" + p.text);
          std::atomic<int64_t> swept{0};
          const std::vector<uint8_t> answers = sweep_shared(
              tree, heads, s, q, p.queries.size(), threads, gates.sweep.plain_chain, gates.shared,
              &swept);
          ASSERT_EQ(answer_lines(answers), expected);
          EXPECT_EQ(swept.load(), kLastTime - kFirstTime + 1);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pathclear
