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
  l.assign(n + 1, 0);
  // Discover the nodes breadth-first from the root, in one array: a recursive walk would nest
  // as deep as the tree is high, which for a path is every node. A node already discovered is
  // passed over, so that edges which are not a tree (a loop, a repeated edge, a cycle) end
  // the pass with some node never reached. The children of a node are discovered together,
  // in neighbour order, so in discovery order they form one run: the rest of the layout is
  // worked out on discovery indices, where a node and its children sit close together,
  // rather than on node ids, which the input may scatter at random.
  order_.clear();
  order_.reserve(n);
  up_.assign(n, 0);
  first_.assign(n + 1, 0);
  order_.push_back(1);
  l[1] = 1;
  for (size_t i = 0; i < order_.size(); ++i) {
    const int32_t x = order_[i];
    // Node ids may be scattered at random; start loading the neighbour list of a node a few
    // places further down the queue while this one is handled.
    constexpr size_t kAhead = 8;
    if (i + kAhead < order_.size()) __builtin_prefetch(&v_start[idx(order_[i + kAhead])]);
    if (i + kAhead / 2 < order_.size()) {
      __builtin_prefetch(v.data() + v_start[idx(order_[i + kAhead / 2])]);
    }
    first_[i] = static_cast<int32_t>(order_.size());
    for (int32_t k = v_start[idx(x)]; k < v_start[idx(x) + 1]; ++k) {
      const int32_t c = v[idx(k)];
      if (l[idx(c)] != 0) continue;  // the parent, or a node reached twice
      l[idx(c)] = l[idx(x)] + 1;
      up_[order_.size()] = static_cast<int32_t>(i);
      order_.push_back(c);
    }
  }
  release(v);
  release(v_start);
  // n - 1 edges that reach every node from the root form a tree.
  if (order_.size() != n) return false;
  first_[n] = n_;

  // Subtree sizes: children come after their parents, so a backward pass completes each one.
  size_of_.assign(n, 1);
  for (size_t i = n; i-- > 1;) size_of_[idx(up_[i])] += size_of_[i];
  // Heavy child to the front of each run of children. Each swap moves the old front to slot
  // s, which fixes the order in which the light children are numbered.
  kid_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t front = idx(first_[i]);
    for (size_t s = front; s < idx(first_[i + 1]); ++s) {
      kid_[s] = static_cast<int32_t>(s);
      if (size_of_[idx(kid_[front])] < size_of_[s]) std::swap(kid_[front], kid_[s]);
    }
  }

  // The tables by node id.
  pr.assign(n + 1, 0);
  w.assign(n + 1, 0);
  tr_start.assign(n + 2, 0);
  for (size_t i = 0; i < n; ++i) {
    const auto x = idx(order_[i]);
    pr[x] = i == 0 ? 0 : order_[idx(up_[i])];
    w[x] = size_of_[i];
    tr_start[x + 1] = first_[i + 1] - first_[i];
  }
  for (size_t x = 1; x < tr_start.size(); ++x) tr_start[x] += tr_start[x - 1];
  tr.resize(n - 1);
  for (size_t i = 0; i < n; ++i) {
    const size_t front = idx(first_[i]);
    const size_t at = idx(tr_start[idx(order_[i])]);
    for (size_t s = front; s < idx(first_[i + 1]); ++s) tr[at + s - front] = order_[idx(kid_[s])];
  }
  return true;
}

void Tree::mk_hld() {
  const size_t n = idx(n_);
  // Positions in the preorder that takes the heavy child first follow from the sizes alone:
  // the heavy child comes right after its parent, and each light child after the subtrees of
  // the siblings before it. Going down in discovery order, a node's position and chain head
  // are known before its children's.
  std::vector<int32_t> pos(n, 0);   // position, by discovery index
  std::vector<int32_t> head(n, 0);  // discovery index of the chain's head
  pos[0] = 1;
  hld.assign(n + 1, 0);
  chn.assign(n + 1, 0);
  steps.assign(n + 1, ChainStep{0, 0});
  for (size_t i = 0; i < n; ++i) {
    int32_t next = pos[i] + 1;
    const size_t front = idx(first_[i]);
    for (size_t s = front; s < idx(first_[i + 1]); ++s) {
      const auto c = idx(kid_[s]);
      pos[c] = next;
      next += size_of_[c];
      head[c] = s == front ? head[i] : static_cast<int32_t>(c);
    }
    const auto x = idx(order_[i]);
    const auto h = idx(head[i]);
    hld[x] = pos[i];
    chn[x] = h == 0 ? 0 : order_[h];  // the root's chain is labelled 0
    steps[idx(pos[i])] = ChainStep{pos[h], h == 0 ? 0 : pos[idx(up_[h])]};
  }
  nn = n_;
  for (auto* table : {&order_, &up_, &first_, &size_of_, &kid_}) release(*table);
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
      [&](int32_t lo, int32_t hi, int32_t head) { store.prefetch(head, lo, hi); }, [](size_t, bool) {});
}

void answer_paths(const Tree& tree, const Store& store, const P* queries, size_t count,
                  int32_t t, uint8_t* below) {
  tree.walk_all(
      count, [&](size_t i) { return std::pair{queries[i].fr, queries[i].to}; },
      [&](size_t, int32_t lo, int32_t hi, int32_t head) { return !store.reaches(head, lo, hi, t); },
      [&](int32_t lo, int32_t hi, int32_t head) { store.prefetch(head, lo, hi); },
      [&](size_t i, bool whole) { below[idx(queries[i].val) - 1] = whole ? 1 : 0; });
}

}  // namespace pathclear
