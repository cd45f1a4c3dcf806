#include "tree.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "common.h"

namespace pathclear {

namespace {
size_t idx(int32_t i) { return static_cast<size_t>(i); }
}  // namespace

Tree::Tree(int32_t n, const std::vector<Edge>& edges) : n_(n), edges_(&edges) {
  assert(n >= 1 && edges.size() == idx(n) - 1);
  // One record per node, touched once per edge end: nothing here waits on an earlier read.
  links_.assign(idx(n) + 1, Links{0, 0});
  for (const Edge& e : edges) {
    assert(e.x >= 1 && e.x <= n && e.y >= 1 && e.y <= n);
    Links& a = links_[idx(e.x)];
    ++a.degree;
    a.others ^= e.y;
    Links& b = links_[idx(e.y)];
    ++b.degree;
    b.others ^= e.x;
  }
}

namespace {
// The degree of a leaf that a lane of the peeling has taken on: the scan passes over it,
// and a decrement, which only a part cut off from the root can cause, makes it differ.
constexpr uint32_t kTaken = (uint32_t{1} << 31) | 1;
// How far ahead in a table walked in order the passes below request what they will read at
// random: far enough for the reads to arrive in time, near enough to stay in the caches.
constexpr size_t kAhead = 16;
}  // namespace

bool Tree::init() {
  const size_t n = idx(n_);
  // Every node but the root has one neighbour that is its parent, so the degrees, before the
  // peeling wears them down, give the number of children. The counts go two places up, so
  // that after the sums tr_start[x + 1] is where the children of x begin; placing them moves
  // it on to where they end, which is where those of x + 1 begin. (The last node's count
  // would go past the end, and no start depends on it.) A node without neighbours can only
  // be a lone root.
  tr_start.assign(n + 2, 0);
  for (size_t x = 1; x <= n; ++x) {
    const uint32_t degree = links_[x].degree;
    if (x != 1 && degree == 0) {
      release(links_);
      return false;
    }
    if (x + 2 < tr_start.size()) {
      tr_start[x + 2] = static_cast<int32_t>(degree) - (x == 1 ? 0 : 1);
    }
  }
  for (size_t x = 3; x < tr_start.size(); ++x) tr_start[x] += tr_start[x - 1];

  // Peel leaves other than the root: a leaf's only neighbour is its parent, the XOR of its
  // record. Taking it off the parent's record may make the parent a leaf in turn. A node
  // goes only once all its children have, so the order of removal lists children before
  // parents. Following one chain of parents is a chain of reads each waiting on the one
  // before; several lanes follow chains side by side, each one's next record requested a
  // step ahead, so that the reads of different lanes overlap.
  //
  // Only a tree loses all nodes but the root this way: each removal takes off one edge
  // between a leaf and a node still there, and n - 1 such removals build the edges up, in
  // reverse, from the root into a tree. A loop keeps its node's degree from ever reaching 1,
  // and so does a cycle or a repeated edge for the nodes on it; a part cut off from the
  // root wears down to a node without neighbours, or to two taken leaves facing each other.
  order_.assign(n - 1, 0);
  size_t removed = 0;
  struct Lane {
    int32_t leaf;    // the node to remove next, already taken
    int32_t parent;  // its only neighbour, whose record has been requested
  };
  constexpr size_t kLanes = 8;
  std::array<Lane, kLanes> lanes{};
  size_t live = 0;
  size_t scan = 2;  // the next node id to look at for a leaf
  const auto take = [&](Lane& lane, int32_t leaf) {
    Links& own = links_[idx(leaf)];
    own.degree = kTaken;
    lane = Lane{leaf, own.others};
    __builtin_prefetch(&links_[idx(lane.parent)]);
  };
  const auto take_next_leaf = [&](Lane& lane) {
    for (; scan <= n; ++scan) {
      if (links_[scan].degree == 1) {
        take(lane, static_cast<int32_t>(scan++));
        return true;
      }
    }
    return false;
  };
  while (live < kLanes && take_next_leaf(lanes[live])) ++live;
  bool tree = true;
  while (live > 0 && tree) {
    for (size_t k = 0; k < live; ++k) {
      const Lane lane = lanes[k];
      if (links_[idx(lane.leaf)].degree != kTaken) {
        tree = false;
        break;
      }
      Links& up = links_[idx(lane.parent)];
      up.others ^= lane.leaf;
      --up.degree;
      order_[removed++] = lane.leaf;
      if (up.degree == 1 && lane.parent != 1) {
        take(lanes[k], lane.parent);
      } else if (!take_next_leaf(lanes[k])) {
        // Move the last live lane here and look at this one again.
        lanes[k] = lanes[--live];
        --k;
      }
    }
  }
  if (!tree || removed != n - 1) {
    release(links_);
    return false;
  }

  // A removed node's record was left alone from then on: its XOR is still its parent.
  pr.assign(n + 1, 0);
  for (size_t x = 2; x <= n; ++x) pr[x] = links_[x].others;
  release(links_);
  // The chain steps, which mk_hld() fills and which outlive every other table but hld, are
  // as large as the records and so take the place they leave. Made later, they would land
  // above the tables freed after the layout and split the space those leave.
  steps.assign(n + 1, ChainStep{0, 0});

  // Subtree sizes, children before parents. The passes from here on read in the order of a
  // table and look up at most two levels from there, so many of their reads are on the way
  // at once.
  w.assign(n + 1, 1);
  w[0] = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (i + kAhead + 1 < n) {
      const auto ahead = idx(order_[i + kAhead]);
      __builtin_prefetch(&pr[ahead]);
      __builtin_prefetch(&w[ahead]);
    }
    const auto x = idx(order_[i]);
    w[idx(pr[x])] += w[x];
  }

  // Children in the order their edges come.
  tr.assign(n - 1, 0);
  const std::vector<Edge>& edges = *edges_;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (i + kAhead < edges.size()) __builtin_prefetch(&pr[idx(edges[i + kAhead].x)]);
    const Edge e = edges[i];
    const bool x_below = pr[idx(e.x)] == e.y;
    const int32_t child = x_below ? e.x : e.y;
    const auto parent = idx(x_below ? e.y : e.x);
    tr[idx(tr_start[parent + 1]++)] = child;
  }
  edges_ = nullptr;

  // The first child of largest subtree to the front: going along the children, one strictly
  // larger than the child in front swaps places with it. Each swap moves the old front to
  // slot s, which fixes the order in which the light children are numbered. Then each
  // child's place relative to its parent in the preorder that takes the heavy child first:
  // the heavy child comes right after the parent, each light child after the subtrees of the
  // siblings before it. mk_hld() adds up these offsets from the root down.
  offset_.assign(n + 1, 0);
  for (size_t x = 1; x <= n; ++x) {
    const auto front = idx(tr_start[x]);
    const auto end = idx(tr_start[x + 1]);
    if (front == end) continue;
    for (size_t s = front; s < end && s + kAhead < tr.size(); ++s) {
      __builtin_prefetch(&w[idx(tr[s + kAhead])]);
      __builtin_prefetch(&offset_[idx(tr[s + kAhead])]);
    }
    int32_t heavy = w[idx(tr[front])];
    for (size_t s = front + 1; s < end; ++s) {
      const int32_t size = w[idx(tr[s])];
      if (heavy < size) {
        std::swap(tr[front], tr[s]);
        heavy = size;
      }
    }
    int32_t next = 1;
    for (size_t s = front; s < end; ++s) {
      const auto c = idx(tr[s]);
      offset_[c] = next;
      next += w[c];
    }
  }

  // Depths downwards: the reverse of the removal order puts each parent before its children.
  l.assign(n + 1, 0);
  l[1] = 1;
  for (size_t i = n - 1; i-- > 0;) {
    if (i >= kAhead) {
      const auto ahead = idx(order_[i - kAhead]);
      __builtin_prefetch(&pr[ahead]);
      __builtin_prefetch(&l[ahead]);
    }
    const auto x = idx(order_[i]);
    l[x] = l[idx(pr[x])] + 1;
  }
  return true;
}

void Tree::mk_hld() {
  const size_t n = idx(n_);
  // hld is made before anything else here, so that it can go into space freed since init()
  // rather than among the tables freed after the layout; it is filled at the end.
  hld.reserve(n + 1);
  chn.assign(n + 1, 0);
  // Positions from the root down, the reverse of the removal order putting each parent
  // before its children: a node's position is its parent's plus its offset, added up in
  // place. Only a heavy child has offset 1; every other node heads a chain of its own.
  std::vector<int32_t>& pos = offset_;
  pos[1] = 1;
  steps[1] = ChainStep{1, 0};
  for (size_t i = n - 1; i-- > 0;) {
    if (i >= kAhead) {
      const auto ahead = idx(order_[i - kAhead]);
      __builtin_prefetch(&pr[ahead]);
      __builtin_prefetch(&pos[ahead]);
      __builtin_prefetch(&chn[ahead]);
    }
    const auto x = idx(order_[i]);
    const auto p = idx(pr[x]);
    const int32_t offset = pos[x];
    pos[x] += pos[p];
    if (offset == 1) {
      chn[x] = chn[p];
    } else {
      chn[x] = static_cast<int32_t>(x);
      steps[idx(pos[x])] = ChainStep{pos[x], pos[p]};
    }
  }
  // A chain occupies consecutive positions from its head, so every position after a head
  // that is not a head itself climbs out the way the one before it does.
  for (size_t at = 2; at <= n; ++at) {
    if (steps[at].top == 0) steps[at] = steps[at - 1];
  }
  hld.assign(pos.begin(), pos.end());
  nn = n_;
  release(order_);
  release(offset_);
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
