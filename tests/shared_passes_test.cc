// Passes shared among threads, each taking a slice: the node records of a tree and the
// filing of events by time must come out exactly as one thread makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sweep.h"
#include "tasks.h"
#include "tree.h"

namespace pathclear {
namespace {

// The edges of a random tree over nodes 1..n, each hanging from an earlier node, relabelled
// and shuffled, endpoints in random order.
std::vector<Edge> random_tree(int32_t n, std::mt19937& rng) {
  std::vector<int32_t> label(static_cast<size_t>(n) + 1);
  std::iota(label.begin(), label.end(), 0);
  std::shuffle(label.begin() + 1, label.end(), rng);
  std::vector<Edge> edges;
  for (int32_t v = 2; v <= n; ++v) {
    const int32_t parent = std::uniform_int_distribution<int32_t>(1, v - 1)(rng);
    Edge e{label[static_cast<size_t>(v)], label[static_cast<size_t>(parent)]};
    if (rng() % 2 == 0) std::swap(e.x, e.y);
    edges.push_back(e);
  }
  std::shuffle(edges.begin(), edges.end(), rng);
  return edges;
}

// The shares each pass is tried with besides one: fewer than the items, about as many, more.
constexpr size_t kShares[] = {2, 3, 7, 64};

// Records made in slices root and lay out the tree as those made in one piece; so do the
// records of edges that are no tree, which the rooting then turns down alike.
TEST(SharedPasses, NodeRecordsAsInOnePiece) {
  std::mt19937 rng(5);
  for (const int32_t n : {2, 3, 10, 100, 5000}) {
    std::vector<Edge> edges = random_tree(n, rng);
    Tree one(n, edges);
    ASSERT_TRUE(one.init());
    one.mk_hld();
    for (const size_t shares : kShares) {
      SCOPED_TRACE(std::to_string(n) + " nodes, " + std::to_string(shares) + " shares");
      Tree shared(n, edges, Tree::Use::kAll, SizeGates{}, shares);
      ASSERT_TRUE(shared.init());
      shared.mk_hld();
      EXPECT_EQ(shared.pr, one.pr);
      EXPECT_EQ(shared.w, one.w);
      EXPECT_EQ(shared.tr, one.tr);
      EXPECT_EQ(shared.hld, one.hld);
    }
    if (n >= 3) {
      // The last edge replaced by the one before it: a repeated edge, and no tree.
      edges.back() = Edge{edges[edges.size() - 2].x, edges[edges.size() - 2].y};
      for (const size_t shares : kShares) {
        SCOPED_TRACE(std::to_string(n) + " nodes with a repeated edge, " +
                     std::to_string(shares) + " shares");
        Tree shared(n, edges, Tree::Use::kAll, SizeGates{}, shares);
        EXPECT_FALSE(shared.init());
      }
    }
  }
}

// Filing in slices gives the same buckets, each in input order, for updates and queries,
// with events outside the sweep's times left out.
TEST(SharedPasses, FilingAsInOnePiece) {
  std::mt19937 rng(11);
  constexpr int32_t kNodes = 50;
  std::vector<int32_t> position(kNodes + 1);
  std::iota(position.begin(), position.end(), 0);
  std::shuffle(position.begin() + 1, position.end(), rng);
  // Times crowd a few buckets and reach both ends of the sweep and past them.
  const std::vector<int32_t> times = {-3, 0, 1, 1, 2, 2, 2, 3, 7, 99999, 100000, 100001};
  for (const size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{3000}}) {
    std::vector<Update> updates;
    std::vector<Query> queries;
    for (size_t i = 0; i < count; ++i) {
      const auto node = [&] { return std::uniform_int_distribution<int32_t>(1, kNodes)(rng); };
      const int32_t t = times[rng() % times.size()];
      updates.push_back({t, P{node(), node(), static_cast<int32_t>(rng() % 1000)}});
      queries.push_back({times[rng() % times.size()], node(), node()});
    }
    const Filed s1 = file_updates(updates, position);
    const Filed q1 = file_queries(queries, position);
    for (const size_t shares : kShares) {
      SCOPED_TRACE(std::to_string(count) + " events, " + std::to_string(shares) + " shares");
      const Filed s = file_updates(updates, position, shares);
      const Filed q = file_queries(queries, position, shares);
      EXPECT_EQ(s.start, s1.start);
      EXPECT_EQ(q.start, q1.start);
      ASSERT_EQ(s.events.size(), s1.events.size());
      ASSERT_EQ(q.events.size(), q1.events.size());
      for (size_t i = 0; i < s.events.size(); ++i) {
        EXPECT_EQ(s.events[i].fr, s1.events[i].fr) << "update " << i;
        EXPECT_EQ(s.events[i].to, s1.events[i].to) << "update " << i;
        EXPECT_EQ(s.events[i].val, s1.events[i].val) << "update " << i;
      }
      for (size_t i = 0; i < q.events.size(); ++i) {
        EXPECT_EQ(q.events[i].fr, q1.events[i].fr) << "query " << i;
        EXPECT_EQ(q.events[i].to, q1.events[i].to) << "query " << i;
        EXPECT_EQ(q.events[i].val, q1.events[i].val) << "query " << i;
      }
    }
  }
}

// A pass is shared among as many threads as may take one, as long as each gets its least.
TEST(SharedPasses, SharesOfAPass) {
  struct Case {
    size_t items, threads, least, expected;
  };
  const Case cases[] = {
      {0, 8, 100, 1},      {99, 8, 100, 1},  {100, 8, 100, 1}, {250, 8, 100, 2},
      {1000000, 8, 100, 8}, {5, 8, 1, 5},    {5, 1, 1, 1},     {5, 8, 0, 5},
      {10, 0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shares(c.items, c.threads, c.least), c.expected)
        << c.items << " items, " << c.threads << " threads, " << c.least << " least";
  }
}

}  // namespace
}  // namespace pathclear
