#include "engine/tree.h"

#include "engine/path.h"
#include "engine/run_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"

namespace pathclear {
namespace {

size_t at(int32_t i) { return static_cast<size_t>(i); }

Tree laid_out(int32_t n, const std::vector<Edge>& edges, Tree::Use use = Tree::Use::kAll) {
  Tree tree(n, edges, use);
  tree.init();
  tree.mk_hld();
  return tree;
}

std::vector<int32_t> children(const Tree& tree, int32_t x) {
  return {tree.tr.begin() + tree.tr_start[at(x)], tree.tr.begin() + tree.tr_start[at(x) + 1]};
}

// Small trees whose layout is worked out by hand. Entry 0 of each table stands for no node.
struct LayoutCase {
  const char* name;
  int32_t n;
  std::vector<Edge> edges;
  std::vector<int32_t> hld;
  std::vector<int32_t> chn;
  std::vector<int32_t> root_children;
};

// A failing case is shown by its name.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TreeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TreeLayout, PositionsAndChainHeads) {
  const LayoutCase& c = GetParam();
  const Tree tree = laid_out(c.n, c.edges);
  EXPECT_EQ(tree.hld, c.hld);
  EXPECT_EQ(tree.chn, c.chn);
  EXPECT_EQ(children(tree, 1), c.root_children);
  EXPECT_EQ(tree.nn, c.n);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeLayout,
    ::testing::Values(
        LayoutCase{"single_node", 1, {}, {0, 1}, {0, 0}, {}},
        // Node 3 has the larger subtree and moves in front of node 2.
        LayoutCase{"heavier_second_child", 4, {{1, 2}, {1, 3}, {3, 4}}, {0, 1, 4, 2, 3},
                   {0, 0, 2, 0, 0}, {3, 2}},
        // Equal sizes: the first child stays heavy.
        LayoutCase{"equal_children", 3, {{1, 2}, {1, 3}}, {0, 1, 2, 3}, {0, 0, 0, 3}, {2, 3}},
        LayoutCase{"path", 5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, {0, 1, 2, 3, 4, 5},
                   {0, 0, 0, 0, 0, 0}, {2}},
        // Edges given with their endpoints reversed describe the same tree.
        LayoutCase{"reversed_endpoints", 4, {{2, 1}, {3, 1}, {4, 3}}, {0, 1, 4, 2, 3},
                   {0, 0, 2, 0, 0}, {3, 2}},
        // Sizes 1, 3, 1, 3: the first largest child (node 3) stays in front; the swaps leave
        // the light children in the order 2, 4, 5.
        LayoutCase{"swaps_fix_light_order", 9,
                   {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {3, 6}, {3, 7}, {5, 8}, {5, 9}},
                   {0, 1, 5, 2, 6, 7, 3, 4, 8, 9}, {0, 0, 2, 0, 4, 5, 0, 7, 5, 9}, {3, 2, 4, 5}}),
    test::CaseName());

// The rooting and numbering written the plain recursive way, to hold the iterative walk to.
struct RecursiveLayout {
  explicit RecursiveLayout(int32_t n, const std::vector<Edge>& edges)
      : v(at(n) + 1), tr(at(n) + 1), pr(at(n) + 1), l(at(n) + 1), w(at(n) + 1), hld(at(n) + 1),
        chn(at(n) + 1) {
    for (const Edge& e : edges) {
      v[at(e.x)].push_back(e.y);
      v[at(e.y)].push_back(e.x);
    }
    init(1, 0);
    mk_hld(1, 0);
  }
  void init(int32_t x, int32_t p) {
    pr[at(x)] = p;
    w[at(x)] = 1;
    l[at(x)] = l[at(p)] + 1;
    for (int32_t c : v[at(x)]) {
      if (c == p) continue;
      init(c, x);
      tr[at(x)].push_back(c);
      w[at(x)] += w[at(c)];
    }
    auto& kids = tr[at(x)];
    for (size_t i = 0; i < kids.size(); ++i) {
      if (w[at(kids[0])] < w[at(kids[i])]) std::swap(kids[0], kids[i]);
    }
  }
  void mk_hld(int32_t x, int32_t h) {
    hld[at(x)] = ++nn;
    chn[at(x)] = h;
    const auto& kids = tr[at(x)];
    if (!kids.empty()) mk_hld(kids[0], h);
    for (size_t i = 1; i < kids.size(); ++i) mk_hld(kids[i], kids[i]);
  }
  std::vector<std::vector<int32_t>> v, tr;
  std::vector<int32_t> pr, l, w, hld, chn;
  int32_t nn = 0;
};

// Random trees of several shapes, relabelled so that node 1 sits anywhere.
std::vector<Edge> random_tree(int32_t n, int shape, std::mt19937& rng) {
  std::vector<int32_t> label(at(n) + 1);
  for (int32_t i = 1; i <= n; ++i) label[at(i)] = i;
  std::shuffle(label.begin() + 1, label.end(), rng);
  std::vector<Edge> edges;
  for (int32_t i = 2; i <= n; ++i) {
    int32_t parent = 1;
    switch (shape) {
      case 0: parent = std::uniform_int_distribution<int32_t>(1, i - 1)(rng); break;  // random
      case 1: parent = i - 1; break;                                                  // path
      case 2: parent = 1; break;                                                      // star
      case 3: parent = i / 2; break;                                                  // binary
      case 4: parent = i % 2 == 0 ? std::max(1, i - 2) : i - 1; break;                // caterpillar
      case 5: parent = std::max(1, i - 5); break;  // five long legs
      default:  // a path with a branch now and then
        parent = i % 300 == 0 ? std::uniform_int_distribution<int32_t>(1, i - 1)(rng) : i - 1;
        break;
    }
    Edge e{label[at(i)], label[at(parent)]};
    if (rng() % 2 != 0) std::swap(e.x, e.y);
    edges.push_back(e);
  }
  std::shuffle(edges.begin(), edges.end(), rng);
  return edges;
}

// How many random rounds to run with up to how many nodes: many small trees, and a few
// with enough leaves and long enough chains to keep every lane of the peeling busy.
struct Rounds {
  int count;
  int32_t most_nodes;
};

// Shapes with few leaves (a path, five long legs, a path with a branch now and then),
// which from a few thousand nodes on are rooted in pieces cut apart in their chains.
constexpr int kFewLeaves[] = {1, 5, 6};

TEST(TreeRandom, IterativeLayoutMatchesRecursiveOne) {
  std::mt19937 rng(2024);
  for (const Rounds rounds : {Rounds{400, 60}, Rounds{15, 3000}}) {
    for (int round = 0; round < rounds.count; ++round) {
      const int32_t n = std::uniform_int_distribution<int32_t>(1, rounds.most_nodes)(rng);
      const auto edges = random_tree(n, round % 5, rng);
      const Tree tree = laid_out(n, edges);
      const RecursiveLayout expect(n, edges);
      ASSERT_EQ(tree.pr, expect.pr) << "round " << round;
      ASSERT_EQ(tree.l, expect.l) << "round " << round;
      ASSERT_EQ(std::vector<int32_t>(tree.w.begin() + 1, tree.w.end()),
                std::vector<int32_t>(expect.w.begin() + 1, expect.w.end()));
      for (int32_t x = 1; x <= n; ++x) {
        ASSERT_EQ(children(tree, x), expect.tr[at(x)]) << "node " << x;
      }
      ASSERT_EQ(tree.hld, expect.hld) << "round " << round;
      ASSERT_EQ(tree.chn, expect.chn) << "round " << round;
    }
  }
}

// A layout for walks only has the same positions and chain steps, without the tables it
// leaves out.
TEST(TreeRandom, LayoutForWalksOnlyHasTheSamePositionsAndSteps) {
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    const int32_t n = std::uniform_int_distribution<int32_t>(1, round < 30 ? 300 : 6000)(rng);
    const auto edges = random_tree(n, round % 7, rng);
    const Tree all = laid_out(n, edges);
    const Tree walks = laid_out(n, edges, Tree::Use::kWalksOnly);
    ASSERT_EQ(walks.hld, all.hld) << "round " << round;
    ASSERT_EQ(walks.pr, all.pr) << "round " << round;
    ASSERT_EQ(walks.chain_heads(), all.chain_heads()) << "round " << round;
    for (size_t p = 1; p < all.steps.size(); ++p) {
      ASSERT_EQ(walks.steps[p].top, all.steps[p].top) << "position " << p;
      ASSERT_EQ(walks.steps[p].jump, all.steps[p].jump) << "position " << p;
    }
    EXPECT_TRUE(walks.l.empty());
    EXPECT_TRUE(walks.chn.empty());
  }
}

TEST(TreeRandom, TreesOfLongChainsRootedInPiecesMatchRecursiveLayout) {
  std::mt19937 rng(99);
  for (int round = 0; round < 24; ++round) {
    const int32_t n = std::uniform_int_distribution<int32_t>(4096, 8000)(rng);
    const auto edges = random_tree(n, kFewLeaves[round % 3], rng);
    const Tree tree = laid_out(n, edges);
    const RecursiveLayout expect(n, edges);
    ASSERT_EQ(tree.pr, expect.pr) << "round " << round;
    ASSERT_EQ(tree.l, expect.l) << "round " << round;
    ASSERT_EQ(tree.w, expect.w) << "round " << round;
    for (int32_t x = 1; x <= n; ++x) {
      ASSERT_EQ(children(tree, x), expect.tr[at(x)]) << "node " << x;
    }
    ASSERT_EQ(tree.hld, expect.hld) << "round " << round;
    ASSERT_EQ(tree.chn, expect.chn) << "round " << round;
  }
}

// Edge sets of n - 1 edges over 1..n that are not a tree: each leaves some node that a
// rooting from node 1 must never take for part of the tree.
struct NotTreeCase {
  const char* name;
  int32_t n;
  std::vector<Edge> edges;
};

void PrintTo(const NotTreeCase& c, std::ostream* os) { *os << c.name; }

class TreeRejects : public ::testing::TestWithParam<NotTreeCase> {};

// A loop at the root, leaves 2..9 and 11..19 on the root, and the pair 10 - 20 apart from
// it: the leaves in front of 20 keep a rooting busy, so that 10 can go before 20 is looked
// at, which then has no neighbour left.
std::vector<Edge> pair_behind_leaves() {
  std::vector<Edge> edges = {{1, 1}, {10, 20}};
  for (int32_t x = 2; x <= 19; ++x) {
    if (x != 10) edges.push_back({1, x});
  }
  return edges;
}

// On one thread, and on several with leaves removed in rounds until none are left, until
// one is, or not at all.
TEST_P(TreeRejects, InitSaysNotATree) {
  const NotTreeCase& c = GetParam();
  ThreadPool pool;
  for (size_t slices = 1; slices <= 4; ++slices) {
    for (const size_t least : {size_t{1}, size_t{2}, SizeGates{}.layout.peel_round_least}) {
      SizeGates gates;
      gates.layout.peel_round_least = least;
      Tree tree(c.n, c.edges, Tree::Use::kAll, gates.layout, slices, &pool);
      EXPECT_FALSE(tree.init()) << slices << " slices, rounds of at least " << least;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeRejects,
    ::testing::Values(
        NotTreeCase{"loop_at_root", 2, {{1, 1}}},
        NotTreeCase{"loop_at_root_and_pair", 3, {{1, 1}, {2, 3}}},
        NotTreeCase{"loop_at_leaf", 3, {{1, 2}, {2, 2}}},
        NotTreeCase{"loop_at_path_end", 4, {{1, 2}, {2, 3}, {3, 3}}},
        NotTreeCase{"repeated_edge", 3, {{1, 2}, {1, 2}}},
        NotTreeCase{"repeated_edge_reversed", 3, {{1, 2}, {2, 1}}},
        // Every node has a neighbour; the pair 3 - 4 hangs together on its own.
        NotTreeCase{"repeated_edge_and_pair", 4, {{1, 2}, {2, 1}, {3, 4}}},
        NotTreeCase{"repeated_edge_away_from_root", 4, {{2, 3}, {3, 2}, {1, 4}}},
        NotTreeCase{"cycle_and_pair", 5, {{1, 2}, {2, 3}, {3, 1}, {4, 5}}},
        NotTreeCase{"cycle_away_from_root", 5, {{1, 2}, {3, 4}, {4, 5}, {5, 3}}},
        NotTreeCase{"cycle_with_tail_and_pair", 7,
                    {{1, 2}, {2, 3}, {3, 4}, {4, 2}, {4, 5}, {6, 7}}},
        // Parts apart from the root that are trees themselves, with leaves at both ends.
        NotTreeCase{"path_apart_from_root", 6, {{1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}},
        NotTreeCase{"star_apart_from_root", 6, {{1, 1}, {2, 3}, {2, 4}, {2, 5}, {2, 6}}},
        NotTreeCase{"pair_behind_leaves", 20, pair_behind_leaves()},
        NotTreeCase{"root_alone_repeated_edge", 3, {{2, 3}, {3, 2}}},
        NotTreeCase{"root_alone_cycle", 4, {{2, 3}, {3, 4}, {4, 2}}}),
    test::CaseName());

// Disjoint sets, to tell independently whether edges form a tree: n - 1 edges do exactly
// when each of them joins two parts that were apart.
bool is_tree(int32_t n, const std::vector<Edge>& edges) {
  std::vector<int32_t> part(at(n) + 1);
  for (int32_t i = 0; i <= n; ++i) part[at(i)] = i;
  const auto find = [&](int32_t x) {
    while (part[at(x)] != x) x = part[at(x)] = part[at(part[at(x)])];
    return x;
  };
  for (const Edge& e : edges) {
    const int32_t a = find(e.x);
    const int32_t b = find(e.y);
    if (a == b) return false;
    part[at(a)] = b;
  }
  return true;
}

// Holds init() to the disjoint sets on whether the edges form a tree, and a tree's layout
// to the recursive one; returns whether it is a tree. The rounds take turns at making the
// layout in 1 to 4 slices side by side, and with several, at removing leaves in rounds side
// by side until none are left, until one is, or not at all.
bool expect_verdict(int32_t n, const std::vector<Edge>& edges, int round, ThreadPool& pool,
                    const SizeGates& base = SizeGates{}) {
  const bool expect = is_tree(n, edges);
  SizeGates gates = base;
  const size_t least[] = {1, 2, gates.layout.peel_round_least};
  gates.layout.peel_round_least = least[round % 3];
  Tree tree(n, edges, Tree::Use::kAll, gates.layout,
            1 + static_cast<size_t>(round % 4), &pool);
  [&] {
    ASSERT_EQ(tree.init(), expect) << "round " << round;
    if (!expect) return;
    tree.mk_hld();
    const RecursiveLayout layout(n, edges);
    ASSERT_EQ(tree.pr, layout.pr) << "round " << round;
    for (int32_t x = 1; x <= n; ++x) {
      ASSERT_EQ(children(tree, x), layout.tr[at(x)]) << "node " << x;
    }
    ASSERT_EQ(tree.hld, layout.hld) << "round " << round;
    ASSERT_EQ(tree.chn, layout.chn) << "round " << round;
  }();
  return expect;
}

TEST(TreeRandom, InitTellsTreesFromOtherEdgeSets) {
  ThreadPool pool;  // the threads of every round's passes, as a run keeps them
  std::mt19937 rng(7);
  int trees = 0;
  int others = 0;
  for (const Rounds rounds : {Rounds{3000, 30}, Rounds{60, 2000}}) {
    for (int round = 0; round < rounds.count; ++round) {
      const int32_t n = std::uniform_int_distribution<int32_t>(1, rounds.most_nodes)(rng);
      auto edges = random_tree(n, round % 5, rng);
      // Move an end of one or two edges to any node: that may give a loop, a repeated edge,
      // a cycle with a part cut off, or another tree.
      const int moves = edges.empty() ? 0 : 1 + round % 2;
      std::uniform_int_distribution<int32_t> node(1, n);
      for (int k = 0; k < moves; ++k) {
        Edge& e = edges[std::uniform_int_distribution<size_t>(0, edges.size() - 1)(rng)];
        (rng() % 2 != 0 ? e.x : e.y) = node(rng);
      }
      ++(expect_verdict(n, edges, round, pool) ? trees : others);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  // Both kinds came up often enough for the rounds to mean something.
  EXPECT_GT(trees, 800);
  EXPECT_GT(others, 1200);
}

// The same for trees rooted in pieces, with edges moved anywhere, and also among those the
// pieces are cut at (every 32nd in input order): a loop, a repeated edge or a cycle there.
TEST(TreeRandom, TellsTreesFromOtherEdgeSetsInPieces) {
  ThreadPool pool;
  std::mt19937 rng(11);
  int trees = 0;
  int others = 0;
  for (int round = 0; round < 90; ++round) {
    const int32_t n = std::uniform_int_distribution<int32_t>(4096, 8000)(rng);
    auto edges = random_tree(n, kFewLeaves[round % 3], rng);
    std::uniform_int_distribution<int32_t> node(1, n);
    const size_t stride = round % 2 == 0 ? 32 : 1;
    const size_t choices = (edges.size() - 1) / stride;
    for (int k = 0; k < 1 + round % 3; ++k) {
      Edge& e = edges[stride * std::uniform_int_distribution<size_t>(0, choices)(rng)];
      switch (round % 4) {
        case 0: e.y = e.x; break;                                   // a loop
        case 1: e = edges[stride * (choices / 2)]; break;           // a repeated edge
        default: (rng() % 2 != 0 ? e.x : e.y) = node(rng); break;   // anywhere
      }
    }
    ++(expect_verdict(n, edges, round, pool) ? trees : others);
    if (testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(trees, 5);
  EXPECT_GT(others, 45);
}

// The layout's ways on several slices, with their gates open: the peeling in rounds, in
// pieces from the start or after the rounds (a caterpillar's spine), a piece's last node
// left by a round, the pieces rooted as a tree of their own, the passes piece by piece, and
// children placed from slices of the edges, one, a few or many to a parent. Once with every
// gate open, once with the rounds and the slices stopping early, so that the lanes and the
// search take over.
struct SharedWays {
  const char* name;
  SizeGates gates;
};

SizeGates stopping_early() {
  SizeGates gates = kAllGatesOpen;
  gates.layout.peel_round_least = 24;
  gates.layout.pieces_slice_least = 40;
  gates.layout.pieces_rooted_from = 50;
  gates.layout.sliced_children_most = 5;
  return gates;
}

const SharedWays kSharedWays[] = {{"every gate open", kAllGatesOpen},
                                  {"rounds and slices stopping early", stopping_early()}};

// Holds `tree` to the recursive layout of the same edges, every table it fills, the chain
// steps included: each position's climbs to its chain's head and on to the head's parent.
void expect_recursive_layout(const Tree& tree, Tree::Use use, int32_t n,
                             const std::vector<Edge>& edges) {
  const RecursiveLayout expect(n, edges);
  ASSERT_EQ(tree.pr, expect.pr);
  ASSERT_EQ(std::vector<int32_t>(tree.w.begin() + 1, tree.w.end()),
            std::vector<int32_t>(expect.w.begin() + 1, expect.w.end()));
  for (int32_t x = 1; x <= n; ++x) {
    ASSERT_EQ(children(tree, x), expect.tr[at(x)]) << "node " << x;
  }
  ASSERT_EQ(tree.hld, expect.hld);
  if (use == Tree::Use::kAll) {
    ASSERT_EQ(tree.l, expect.l);
    ASSERT_EQ(tree.chn, expect.chn);
  }
  std::vector<int32_t> node_at(at(n) + 1);
  for (int32_t x = 1; x <= n; ++x) node_at[at(expect.hld[at(x)])] = x;
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t label = expect.chn[at(node_at[at(p)])];
    const int32_t head = label == 0 ? 1 : label;
    ASSERT_EQ(tree.steps[at(p)].top, expect.hld[at(head)]) << "position " << p;
    ASSERT_EQ(tree.steps[at(p)].jump, expect.hld[at(expect.pr[at(head)])]) << "position " << p;
  }
}

TEST(TreeRandom, EveryMethodOnSeveralSlicesMatchesRecursiveLayout) {
  ThreadPool pool;
  std::mt19937 rng(31);
  for (const SharedWays& ways : kSharedWays) {
    for (const Rounds rounds : {Rounds{280, 60}, Rounds{35, 5000}}) {
      for (int round = 0; round < rounds.count; ++round) {
        const int32_t n = std::uniform_int_distribution<int32_t>(1, rounds.most_nodes)(rng);
        const auto edges = random_tree(n, round % 7, rng);
        const size_t slices = size_t{2} + static_cast<size_t>(round % 3) * 2;  // 2, 4 or 6
        const Tree::Use use = round % 2 == 0 ? Tree::Use::kAll : Tree::Use::kWalksOnly;
        SCOPED_TRACE(std::string(ways.name) + ", round " + std::to_string(round) + ", " +
                     std::to_string(n) + " nodes, " + std::to_string(slices) + " slices");
        Tree tree(n, edges, use, ways.gates.layout, slices, &pool);
        ASSERT_TRUE(tree.init());
        tree.mk_hld();
        expect_recursive_layout(tree, use, n, edges);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// A tree whose rounds leave a path that is cut where a piece is entered by a light child:
// node 2 hangs a star of 51 nodes (centre 3) and the path 54 - 55 - 56 - 57 - 58 of 5, whose
// edge to 2 comes first, so is cut. The star's leaves and the path's far end go in the
// first rounds; the rounds stop at one leaf, and what they leave, 1 - 2 - 54 - 55 - 56, is
// cut into pieces. Node 54 then enters its piece at offset 52 below node 2.
std::vector<Edge> light_child_entering_a_piece() {
  std::vector<Edge> edges = {{2, 54}, {1, 2}, {2, 3}};
  for (int32_t leaf = 4; leaf <= 53; ++leaf) edges.push_back({3, leaf});
  for (int32_t x = 54; x < 58; ++x) edges.push_back({x, x + 1});
  return edges;
}

TEST(TreePieces, LightChildEnteringAPieceOnSeveralSlices) {
  ThreadPool pool;
  const std::vector<Edge> edges = light_child_entering_a_piece();
  const RecursiveLayout expect(58, edges);
  ASSERT_EQ(expect.hld[54] - expect.hld[2], 52);  // the fixture is what it says
  for (const size_t slices : {size_t{2}, size_t{3}, size_t{5}}) {
    SCOPED_TRACE(std::to_string(slices) + " slices");
    Tree tree(58, edges, Tree::Use::kAll, kAllGatesOpen.layout, slices, &pool);
    ASSERT_TRUE(tree.init());
    tree.mk_hld();
    expect_recursive_layout(tree, Tree::Use::kAll, 58, edges);
  }
}

// Edge sets of every shape with one or two ends moved, or a cut edge (every second in input
// order, with every gate open) made a loop or a repeat, told from trees on every way.
TEST(TreeRandom, TellsTreesFromOtherEdgeSetsByEveryMethod) {
  ThreadPool pool;
  std::mt19937 rng(13);
  int trees = 0;
  int others = 0;
  for (const SharedWays& ways : kSharedWays) {
    for (const Rounds rounds : {Rounds{900, 30}, Rounds{90, 3000}}) {
      for (int round = 0; round < rounds.count; ++round) {
        const int32_t n = std::uniform_int_distribution<int32_t>(2, rounds.most_nodes)(rng);
        auto edges = random_tree(n, round % 7, rng);
        std::uniform_int_distribution<int32_t> node(1, n);
        const size_t choices = (edges.size() - 1) / 2;
        for (int k = 0; k < 1 + round % 2; ++k) {
          Edge& e = edges[2 * std::uniform_int_distribution<size_t>(0, choices)(rng)];
          switch (round % 5) {
            case 0: e.y = e.x; break;                                  // a loop
            case 1: e = edges[2 * (choices / 2)]; break;               // a repeated edge
            default: (rng() % 2 != 0 ? e.x : e.y) = node(rng); break;  // anywhere
          }
        }
        SCOPED_TRACE(ways.name);
        ++(expect_verdict(n, edges, round, pool, ways.gates) ? trees : others);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(trees, 300);
  EXPECT_GT(others, 900);
}

// Ancestors of x, x first, by parent pointers.
std::vector<int32_t> up_from(const Tree& tree, int32_t x) {
  std::vector<int32_t> chain;
  for (; x != 0; x = tree.pr[at(x)]) chain.push_back(x);
  return chain;
}

TEST(TreeRandom, CommonAncestorAndPiecesMatchParentWalk) {
  std::mt19937 rng(99);
  for (int round = 0; round < 150; ++round) {
    const int32_t n = std::uniform_int_distribution<int32_t>(1, 40)(rng);
    const Tree tree = laid_out(n, random_tree(n, round % 5, rng));
    for (int32_t x = 1; x <= n; ++x) {
      for (int32_t y = 1; y <= n; ++y) {
        const auto ux = up_from(tree, x);
        const auto uy = up_from(tree, y);
        int32_t anc = 0;
        for (int32_t c : ux) {
          if (std::find(uy.begin(), uy.end(), c) != uy.end()) {
            anc = c;
            break;
          }
        }
        ASSERT_EQ(tree.lcp(x, y), anc) << "nodes " << x << " " << y;
        // The positions of the path's edges: every node strictly below the ancestor.
        std::multiset<int32_t> expect;
        for (int32_t c = x; c != anc; c = tree.pr[at(c)]) expect.insert(tree.hld[at(c)]);
        for (int32_t c = y; c != anc; c = tree.pr[at(c)]) expect.insert(tree.hld[at(c)]);
        std::multiset<int32_t> got;
        walk(tree, tree.hld[at(x)], tree.hld[at(y)], [&](int32_t lo, int32_t hi, int32_t head) {
          // The whole range lies on the chain of `head`.
          EXPECT_EQ(tree.steps[at(lo)].top, head);
          EXPECT_EQ(tree.steps[at(hi)].top, head);
          EXPECT_LE(lo, hi);
          for (int32_t p = lo; p <= hi; ++p) got.insert(p);
          return true;
        });
        ASSERT_EQ(got, expect) << "nodes " << x << " " << y;
      }
    }
  }
}

TEST(TreeWalk, StopsAtFirstPieceThatSaysSo) {
  // A star: the path between two leaves is two pieces, one per leaf.
  const Tree tree = laid_out(4, {{1, 2}, {1, 3}, {1, 4}});
  int calls = 0;
  const bool finished = walk(tree, tree.hld[3], tree.hld[4], [&](int32_t, int32_t, int32_t) {
    ++calls;
    return false;
  });
  EXPECT_FALSE(finished);
  EXPECT_EQ(calls, 1);
}

TEST(TreePathOps, RaiseAndMaximumOnSmallTree) {
  // Positions: node 1 -> 1, node 3 -> 2, node 4 -> 3, node 2 -> 4.
  const Tree tree = laid_out(4, {{1, 2}, {1, 3}, {3, 4}});
  EXPECT_EQ(tree.chain_heads(), (std::vector<int32_t>{1, 4}));
  Store store(4, tree.chain_heads());
  f(tree, store, 4, 4, 9);  // no edges: nothing changes
  EXPECT_EQ(store.get(1, 4), 0);
  EXPECT_EQ(g(tree, store, 4, 4), 0);
  f(tree, store, 4, 1, 9);
  EXPECT_EQ(store.get(2, 3), 9);
  EXPECT_EQ(store.get(4, 4), 0);
  EXPECT_EQ(store.get(1, 1), 0);  // the ancestor's own edge is not on the path
  f(tree, store, 2, 1, 7);
  EXPECT_EQ(store.get(4, 4), 7);
  EXPECT_EQ(g(tree, store, 4, 3), 9);
  EXPECT_EQ(g(tree, store, 3, 1), 9);
  EXPECT_EQ(g(tree, store, 2, 1), 7);
  const auto below = [&](int32_t x, int32_t y, int32_t t) {
    return path_below(tree, store, tree.hld[at(x)], tree.hld[at(y)], t);
  };
  EXPECT_TRUE(below(2, 1, 8));
  EXPECT_FALSE(below(2, 4, 8));
  EXPECT_TRUE(below(2, 4, 10));
  EXPECT_TRUE(below(4, 4, 1));
}

TEST(TreePathOps, PathRaiseReachesExactlyItsEdges) {
  // Path 1-2-3-4-5: node i sits at position i.
  const Tree tree = laid_out(5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
  Store store(5, tree.chain_heads());
  raise_path(tree, store, tree.hld[4], tree.hld[2], 6);
  EXPECT_EQ(store.get(3, 4), 6);
  EXPECT_EQ(store.get(1, 2), 0);
  EXPECT_EQ(store.get(5, 5), 0);
  EXPECT_EQ(g(tree, store, 3, 2), 6);
  EXPECT_EQ(g(tree, store, 2, 1), 0);
}

}  // namespace
}  // namespace pathclear
