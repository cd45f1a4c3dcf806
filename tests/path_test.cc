// Paths walked as ranges of positions, one per chain, against the edges found by climbing
// parents: every pair of nodes of small trees of every shape, one path at a time and
// several at once, and the raises and reads of the marks along them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/path.h"
#include "engine/store.h"
#include "engine/run_plan.h"
#include "engine/tree.h"

namespace pathclear {
namespace {

// Random trees of a few shapes, the edges' ends in either order.
std::vector<Edge> tree_edges(int shape, int32_t n, std::mt19937& rng) {
  std::vector<Edge> edges;
  for (int32_t x = 2; x <= n; ++x) {
    int32_t parent = 1;
    switch (shape) {
      case 0: parent = std::uniform_int_distribution<int32_t>(1, x - 1)(rng); break;
      case 1: parent = x - 1; break;                         // a path
      case 2: parent = 1; break;                             // a star
      case 3: parent = x / 2; break;                         // a binary tree
      default: parent = x % 2 == 0 ? std::max(1, x - 2) : x - 1; break;  // a caterpillar
    }
    edges.push_back(rng() % 2 == 0 ? Edge{parent, x} : Edge{x, parent});
  }
  return edges;
}

// The positions that keep the edges of the path between nodes a and b, found by climbing
// from the deeper end: an edge is kept at the position of its lower node.
std::vector<int32_t> climbed(const Tree& tree, int32_t a, int32_t b) {
  std::vector<int32_t> positions;
  while (a != b) {
    int32_t& deeper = tree.l[idx(a)] >= tree.l[idx(b)] ? a : b;
    positions.push_back(tree.hld[idx(deeper)]);
    deeper = tree.pr[idx(deeper)];
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

// Adds the positions lo..hi of one range to `into`, checking that they lie in the chain of
// head `head`.
void add_range(const Tree& tree, int32_t lo, int32_t hi, int32_t head,
               std::vector<int32_t>& into) {
  ASSERT_LE(lo, hi);
  for (int32_t p = lo; p <= hi; ++p) {
    EXPECT_EQ(tree.steps[idx(p)].top, head) << "position " << p << " is not of its range's chain";
    into.push_back(p);
  }
}

// Every shape at every size up to 40 nodes: the ranges of every path are its edges.
TEST(Walk, RangesHoldExactlyThePathsEdges) {
  std::mt19937 rng(7);
  for (int shape = 0; shape < 5; ++shape) {
    for (int32_t n = 1; n <= 40; ++n) {
      SCOPED_TRACE("shape " + std::to_string(shape) + ", " + std::to_string(n) + " nodes");
      const std::vector<Edge> edges = tree_edges(shape, n, rng);
      Tree tree(n, edges, Tree::Use::kAll);
      ASSERT_TRUE(tree.init());
      tree.mk_hld();
      for (int32_t a = 1; a <= n; ++a) {
        for (int32_t b = 1; b <= n; ++b) {
          std::vector<int32_t> walked;
          EXPECT_TRUE(walk(tree, tree.hld[idx(a)], tree.hld[idx(b)],
                           [&](int32_t lo, int32_t hi, int32_t head) {
                             add_range(tree, lo, hi, head, walked);
                             return true;
                           }));
          std::sort(walked.begin(), walked.end());
          ASSERT_EQ(walked, climbed(tree, a, b)) << "path " << a << " - " << b;
        }
      }
    }
  }
}

// Several walks at once, in lanes, give each path the same ranges as one at a time; an
// on_range that returns false ends its own path only.
TEST(Walk, InterleavedWalksKeepEachPathApart) {
  std::mt19937 rng(11);
  SizeGates gates;
  gates.layout.interleave_from = 1;
  for (const int32_t lanes : {1, 3, kMaxLanes}) {
    gates.layout.lanes = lanes;
    for (int shape = 0; shape < 5; ++shape) {
      const int32_t n = 30;
      const std::vector<Edge> edges = tree_edges(shape, n, rng);
      Tree tree(n, edges, Tree::Use::kAll, gates.layout);
      ASSERT_TRUE(tree.init());
      tree.mk_hld();
      std::vector<std::pair<int32_t, int32_t>> ends;
      for (int32_t a = 1; a <= n; ++a) {
        for (int32_t b = 1; b <= n; ++b) ends.emplace_back(a, b);
      }
      std::vector<std::vector<int32_t>> walked(ends.size());
      std::vector<int> finished(ends.size(), 0);
      std::vector<uint8_t> whole(ends.size(), 0);
      walk_all(
          tree, ends.size(),
          [&](size_t i) {
            return std::pair{tree.hld[idx(ends[i].first)], tree.hld[idx(ends[i].second)]};
          },
          [&](size_t i, int32_t lo, int32_t hi, int32_t head) {
            add_range(tree, lo, hi, head, walked[i]);
            return i % 7 != 3;  // every seventh path stops at its first range
          },
          [](int32_t, int32_t, int32_t) {},
          [&](size_t i, bool was_whole) {
            ++finished[i];
            whole[i] = was_whole ? 1 : 0;
          });
      for (size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE("lanes " + std::to_string(lanes) + ", shape " + std::to_string(shape) +
                     ", path " + std::to_string(ends[i].first) + " - " +
                     std::to_string(ends[i].second));
        EXPECT_EQ(finished[i], 1);
        const std::vector<int32_t> expected = climbed(tree, ends[i].first, ends[i].second);
        if (i % 7 == 3 && !expected.empty()) {
          EXPECT_EQ(whole[i], 0);
          EXPECT_FALSE(walked[i].empty());
        } else {
          EXPECT_EQ(whole[i], 1);
          std::sort(walked[i].begin(), walked[i].end());
          EXPECT_EQ(walked[i], expected);
        }
      }
    }
  }
}

// Raises of random paths, then reads at random times: each answer is whether the largest
// mark on the path, kept by hand per edge, is below the time.
TEST(PathMarks, RaisesAndReadsMatchMarksKeptByHand) {
  std::mt19937 rng(13);
  for (int shape = 0; shape < 5; ++shape) {
    for (const int32_t n : {2, 9, 40, 200}) {
      SCOPED_TRACE("shape " + std::to_string(shape) + ", " + std::to_string(n) + " nodes");
      const std::vector<Edge> edges = tree_edges(shape, n, rng);
      Tree tree(n, edges, Tree::Use::kAll);
      ASSERT_TRUE(tree.init());
      tree.mk_hld();
      for (const int32_t plain_chain : {2, 16}) {
        Store store(tree.size(), tree.chain_heads(), plain_chain);
        std::vector<int32_t> mark(idx(n) + 1, 0);  // by position
        const auto node = [&] { return std::uniform_int_distribution<int32_t>(1, n)(rng); };
        for (int round = 0; round < 30; ++round) {
          std::vector<P> updates;
          for (int k = 0; k < 4; ++k) {
            const int32_t a = node();
            const int32_t b = node();
            const int32_t value = std::uniform_int_distribution<int32_t>(1, 100)(rng);
            updates.push_back({tree.hld[idx(a)], tree.hld[idx(b)], value});
            for (const int32_t p : climbed(tree, a, b)) mark[idx(p)] = std::max(mark[idx(p)], value);
          }
          raise_paths(tree, store, updates.data(), updates.size());
          std::vector<P> queries;
          std::vector<uint8_t> expected;
          const int32_t t = std::uniform_int_distribution<int32_t>(1, 110)(rng);
          for (int k = 0; k < 6; ++k) {
            const int32_t a = node();
            const int32_t b = node();
            queries.push_back({tree.hld[idx(a)], tree.hld[idx(b)], k + 1});
            int32_t most = 0;
            for (const int32_t p : climbed(tree, a, b)) most = std::max(most, mark[idx(p)]);
            expected.push_back(most < t ? 1 : 0);
          }
          std::vector<uint8_t> below(queries.size(), 2);
          answer_paths(tree, store, queries.data(), queries.size(), t, below.data());
          ASSERT_EQ(below, expected) << "round " << round << ", time " << t;
        }
      }
    }
  }
}

}  // namespace
}  // namespace pathclear
