#include "tree.h"

#include <algorithm>
#include <cassert>

#include "common.h"

namespace pathclear {

namespace {
size_t idx(int32_t i) { return static_cast<size_t>(i); }
}  // namespace

Tree::Tree(int32_t n, const std::vector<Edge>& edges) : n_(n) {
  assert(n >= 1 && edges.size() == idx(n) - 1);
  // Neighbour lists in one array: count degrees, then place each edge's endpoints in the
  // order the edges come, which keeps every list in input order.
  v_start.assign(idx(n) + 2, 0);
  for (const Edge& e : edges) {
    assert(e.x >= 1 && e.x <= n && e.y >= 1 && e.y <= n);
    ++v_start[idx(e.x) + 1];
    ++v_start[idx(e.y) + 1];
  }
  for (size_t x = 1; x < v_start.size(); ++x) v_start[x] += v_start[x - 1];
  v.resize(2 * edges.size());
  std::vector<int32_t> fill(v_start.begin(), v_start.end() - 1);
  for (const Edge& e : edges) {
    v[idx(fill[idx(e.x)]++)] = e.y;
    v[idx(fill[idx(e.y)]++)] = e.x;
  }
}

bool Tree::init() {
  const size_t n = idx(n_);
  pr.assign(n + 1, 0);
  l.assign(n + 1, 0);
  w.assign(n + 1, 1);
  w[0] = 0;
  // Discover the nodes breadth-first from the root, in one array: a recursive walk would nest
  // as deep as the tree is high, which for a path is every node. Parents and depths do not
  // depend on the order of discovery, and every parent is discovered before its children.
  // A node already discovered is passed over, so that edges which are not a tree (a loop, a
  // repeated edge, a cycle) end the pass with some node never reached.
  std::vector<int32_t> order;
  order.reserve(n);
  order.push_back(1);
  l[1] = 1;
  for (size_t i = 0; i < order.size(); ++i) {
    const int32_t x = order[i];
    for (int32_t k = v_start[idx(x)]; k < v_start[idx(x) + 1]; ++k) {
      const int32_t c = v[idx(k)];
      if (l[idx(c)] != 0) continue;  // the parent, or a node reached twice
      pr[idx(c)] = x;
      l[idx(c)] = l[idx(x)] + 1;
      order.push_back(c);
    }
  }
  // n - 1 edges that reach every node from the root form a tree.
  if (order.size() != n) return false;
  // Children come after their parents in `order`, so a backward pass completes every subtree.
  for (size_t i = n; i-- > 1;) w[idx(pr[idx(order[i])])] += w[idx(order[i])];

  // Children lists keep neighbour order minus the parent.
  tr_start.assign(n + 2, 0);
  for (int32_t x = 2; x <= n_; ++x) ++tr_start[idx(pr[idx(x)]) + 1];
  for (size_t x = 1; x < tr_start.size(); ++x) tr_start[x] += tr_start[x - 1];
  tr.resize(n - 1);
  for (int32_t x = 1; x <= n_; ++x) {
    int32_t at = tr_start[idx(x)];
    for (int32_t k = v_start[idx(x)]; k < v_start[idx(x) + 1]; ++k) {
      if (v[idx(k)] != pr[idx(x)]) tr[idx(at++)] = v[idx(k)];
    }
    // Heavy child to the front. Each swap moves the old front to slot i, which fixes the
    // order in which the light children are numbered.
    const size_t first = idx(tr_start[idx(x)]);
    for (size_t i = first; i < idx(at); ++i) {
      if (w[idx(tr[first])] < w[idx(tr[i])]) std::swap(tr[first], tr[i]);
    }
  }
  // The children lists hold all that the numbering needs from here on.
  release(v);
  release(v_start);
  return true;
}

void Tree::mk_hld() {
  const size_t n = idx(n_);
  hld.assign(n + 1, 0);
  chn.assign(n + 1, 0);
  nn = 0;
  // Preorder with an explicit stack of (node, chain head label). The heavy child is pushed
  // last so that it is numbered right after its parent; the light children follow in list
  // order, each heading a chain of its own.
  std::vector<std::pair<int32_t, int32_t>> stack;
  stack.emplace_back(1, 0);
  while (!stack.empty()) {
    const auto [x, h] = stack.back();
    stack.pop_back();
    hld[idx(x)] = ++nn;
    chn[idx(x)] = h;
    const int32_t first = tr_start[idx(x)];
    const int32_t last = tr_start[idx(x) + 1];
    for (int32_t k = last - 1; k > first; --k) stack.emplace_back(tr[idx(k)], tr[idx(k)]);
    if (first < last) stack.emplace_back(tr[idx(first)], h);
  }
  assert(nn == n_);

  steps.assign(n + 1, ChainStep{0, 0});
  for (int32_t x = 1; x <= n_; ++x) {
    const int32_t head = chn[idx(x)] == 0 ? 1 : chn[idx(x)];
    steps[idx(hld[idx(x)])] = ChainStep{hld[idx(head)], hld[idx(pr[idx(head)])]};
  }
}

std::vector<int32_t> Tree::chain_heads() const {
  std::vector<int32_t> heads;
  for (size_t p = 1; p < steps.size(); ++p) {
    if (idx(steps[p].top) == p) heads.push_back(steps[p].top);
  }
  return heads;
}

void Tree::keep_walk_only() {
  for (auto* table : {&pr, &l, &w, &tr_start, &tr, &chn}) release(*table);
}

int32_t Tree::lcp(int32_t x, int32_t y) const {
  while (chn[idx(x)] != chn[idx(y)]) {
    if (hld[idx(x)] > hld[idx(y)]) {
      x = pr[idx(chn[idx(x)])];
    } else {
      y = pr[idx(chn[idx(y)])];
    }
  }
  return l[idx(x)] > l[idx(y)] ? y : x;
}

namespace {
// True when anc is x or an ancestor of x: x lies in the positions of anc's subtree.
[[maybe_unused]] bool is_ancestor(const Tree& tree, int32_t anc, int32_t x) {
  const int32_t first = tree.hld[idx(anc)];
  return first <= tree.hld[idx(x)] && tree.hld[idx(x)] < first + tree.w[idx(anc)];
}
}  // namespace

void f(const Tree& tree, Store& store, int32_t x, int32_t anc, int32_t val) {
  assert(is_ancestor(tree, anc, x));
  raise_path(tree, store, tree.hld[idx(x)], tree.hld[idx(anc)], val);
}

int32_t g(const Tree& tree, const Store& store, int32_t x, int32_t anc) {
  assert(is_ancestor(tree, anc, x));
  int32_t most = 0;
  tree.walk(tree.hld[idx(x)], tree.hld[idx(anc)], [&](int32_t lo, int32_t hi, int32_t) {
    most = std::max(most, store.get(lo, hi));
    return true;
  });
  return most;
}

void raise_path(const Tree& tree, Store& store, int32_t from, int32_t to, int32_t val) {
  tree.walk(from, to, [&](int32_t lo, int32_t hi, int32_t head) {
    store.go(head, lo, hi, val);
    return true;
  });
}

bool path_below(const Tree& tree, const Store& store, int32_t from, int32_t to, int32_t t) {
  return tree.walk(from, to,
                   [&](int32_t lo, int32_t hi, int32_t head) {
                     return !store.reaches(head, lo, hi, t);
                   });
}

void raise_paths(const Tree& tree, Store& store, const P* updates, size_t count) {
  tree.walk_all(
      count, [&](size_t i) { return std::pair{updates[i].fr, updates[i].to}; },
      [&](size_t i, int32_t lo, int32_t hi, int32_t head) {
        store.go(head, lo, hi, updates[i].val);
        return true;
      },
      [&](int32_t lo, int32_t head) { store.prefetch(head, lo); }, [](size_t, bool) {});
}

void answer_paths(const Tree& tree, const Store& store, const P* queries, size_t count,
                  int32_t t, uint8_t* below) {
  tree.walk_all(
      count, [&](size_t i) { return std::pair{queries[i].fr, queries[i].to}; },
      [&](size_t, int32_t lo, int32_t hi, int32_t head) { return !store.reaches(head, lo, hi, t); },
      [&](int32_t lo, int32_t head) { store.prefetch(head, lo); },
      [&](size_t i, bool whole) { below[idx(queries[i].val) - 1] = whole ? 1 : 0; });
}

}  // namespace pathclear
