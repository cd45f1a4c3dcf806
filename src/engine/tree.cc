#include "engine/tree.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "engine/common.h"
#include "engine/tasks.h"

namespace pathclear {

Tree::Tree(int32_t n, std::span<const Edge> edges, Use use, const LayoutGates& settings,
           size_t shares, ThreadPool* pool)
    : n_(n), use_(use), settings_(settings), shares_(shares), pool_(pool), edges_(edges) {
  assert(n >= 1 && edges.size() == idx(n) - 1 && shares >= 1);
  // One record per node, touched once per edge end: nothing here waits on an earlier read.
  fill_table(links_, idx(n) + 1, Links{0, 0}, shares, pool);
  // Slices of the nodes side by side: each thread goes over all the edges and takes the
  // ends that fall into its own slice, so that no record is written by two threads. (Ends
  // added in from slices of the edges would need atomic additions, and a node with many
  // neighbours, such as a star's centre, would have every thread wait on its record.)
  run_tasks(pool_, shares, shares > 1, [&](size_t k) {
    const std::pair<size_t, size_t> mine_from = share_bounds(idx(n), k, shares, 1);
    const auto mine = [&](int32_t x) {
      return idx(x) - mine_from.first < mine_from.second - mine_from.first;
    };
    for (const Edge& e : edges) {
      assert(e.x >= 1 && e.x <= n && e.y >= 1 && e.y <= n);
      if (mine(e.x)) {
        Links& a = links_[idx(e.x)];
        ++a.degree;
        a.others ^= e.y;
      }
      if (mine(e.y)) {
        Links& b = links_[idx(e.y)];
        ++b.degree;
        b.others ^= e.x;
      }
    }
  });
}

bool Tree::init() {
  // Each slice of the nodes also counts its leaves, for a peeling in rounds.
  List<size_t> leaves_before(shares_ + 1, 0);
  if (!count_children(leaves_before)) {
    release_mapped(links_);
    return false;
  }
  // Roots the tree: pr, w and the removal order, or the verdict that it is none.
  if (!peel(leaves_before)) return false;
  // The chain steps, which mk_hld() fills, made while the records' memory is just back.
  fill_table(steps, idx(n_) + 1, ChainStep{0, 0}, shares_, pool_);
  place_children();
  order_children();
  if (use_ == Use::kAll) depths();
  return true;
}

bool Tree::count_children(List<size_t>& leaves_before) {
  const size_t n = idx(n_);
  // Every node but the root has one neighbour that is its parent, so the degrees, before the
  // peeling wears them down, give the number of children. The counts go two places up, so
  // that after the sums tr_start[x + 1] is where the children of x begin; placing them moves
  // it on to where they end, which is where those of x + 1 begin. (The last node's count
  // would go past the end, and no start depends on it.) A node without neighbours can only
  // be a lone root.
  fill_table(tr_start, n + 2, 0, shares_, pool_);
  std::atomic<bool> lone{false};  // a node but the root has no neighbours
  const size_t slices = leaves_before.size() - 1;
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = share_bounds(n, k, slices, 1);
    size_t leaves = 0;
    for (size_t x = first; x < last; ++x) {
      const uint32_t degree = links_[x].degree;
      if (x != 1 && degree <= 1) {
        if (degree == 0) lone.store(true, std::memory_order_relaxed);
        leaves += degree == 1 ? 1 : 0;
      }
      if (x + 2 < tr_start.size()) {
        tr_start[x + 2] = static_cast<int32_t>(degree) - (x == 1 ? 0 : 1);
      }
    }
    leaves_before[k + 1] = leaves;
  });
  if (lone.load()) return false;
  for (size_t k = 1; k <= slices; ++k) leaves_before[k] += leaves_before[k - 1];
  for (size_t x = 3; x < tr_start.size(); ++x) tr_start[x] += tr_start[x - 1];
  return true;
}

void Tree::place_children() {
  const size_t n = idx(n_);
  fill_table(tr, n - 1, 0, shares_, pool_);
  const std::span<const Edge> edges = edges_;
  if (shares_ == 1) {
    for (size_t i = 0; i < edges.size(); ++i) {
      if (i + kAhead < edges.size()) __builtin_prefetch(&pr[idx(edges[i + kAhead].x)]);
      const Edge e = edges[i];
      const bool x_below = pr[idx(e.x)] == e.y;
      const int32_t child = x_below ? e.x : e.y;
      const auto parent = idx(x_below ? e.y : e.x);
      tr[idx(tr_start[parent + 1]++)] = child;
    }
    edges_ = {};
    return;
  }
  // First, in parallel over slices of the edges, which end of each is the child. Then each
  // thread goes over all the edges and places the children of the parents in its own slice
  // of the nodes, so that every parent's children are placed by one thread, in the order of
  // their edges.
  Table<uint8_t> x_below;
  fill_table(x_below, edges.size(), uint8_t{0}, shares_, pool_);
  run_tasks(pool_, shares_, true, [&](size_t k) {
    const auto [first, last] = share_bounds(edges.size(), k, shares_);
    for (size_t i = first; i < last; ++i) {
      if (i + kAhead < last) __builtin_prefetch(&pr[idx(edges[i + kAhead].x)]);
      x_below[i] = pr[idx(edges[i].x)] == edges[i].y;
    }
  });
  run_tasks(pool_, shares_, true, [&](size_t k) {
    const auto [first, end] = share_bounds(n, k, shares_, 1);
    for (size_t i = 0; i < edges.size(); ++i) {
      const Edge e = edges[i];
      const auto parent = idx(x_below[i] != 0 ? e.y : e.x);
      if (parent - first < end - first) {
        tr[idx(tr_start[parent + 1]++)] = x_below[i] != 0 ? e.x : e.y;
      }
    }
  });
  edges_ = {};
}

void Tree::order_children() {
  const size_t n = idx(n_);
  // The first child of largest subtree to the front: going along the children, one strictly
  // larger than the child in front swaps places with it. Each swap moves the old front to
  // slot s, which fixes the order in which the light children are numbered. Then each
  // child's place relative to its parent in the preorder that takes the heavy child first:
  // the heavy child comes right after the parent, each light child after the subtrees of the
  // siblings before it. mk_hld() adds up these offsets from the root down.
  // Each node's children are its own, so slices of the nodes go in parallel.
  fill_table(offset_, n + 1, 0, shares_, pool_);
  run_tasks(pool_, shares_, shares_ > 1, [&](size_t k) {
    const auto [first_node, past_last] = share_bounds(n, k, shares_, 1);
    // The children of this slice's nodes, which no other thread moves.
    const auto own_end = idx(tr_start[past_last]);
    for (size_t x = first_node; x < past_last; ++x) {
      const auto front = idx(tr_start[x]);
      const auto end = idx(tr_start[x + 1]);
      if (front == end) continue;
      for (size_t s = front; s < end && s + kAhead < own_end; ++s) {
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
  });
}

void Tree::depths() {
  const size_t n = idx(n_);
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
}

void Tree::mk_hld() {
  const size_t n = idx(n_);
  const bool labels = use_ == Use::kAll;  // chain head labels wanted
  if (labels) chn.assign(n + 1, 0);
  // Positions from the root down, the reverse of the removal order putting each parent
  // before its children: a node's position is its parent's plus its offset, added up in
  // place. Only a heavy child has offset 1; every other node heads a chain of its own.
  Table<int32_t>& pos = offset_;
  pos[1] = 1;
  steps[1] = ChainStep{1, 0};
  // Places node x below its parent p, whose position is known.
  const auto place = [&](size_t x, size_t p) {
    const int32_t offset = pos[x];
    pos[x] += pos[p];
    // A heavy child climbs out of its chain the way its parent, just before it, does.
    steps[idx(pos[x])] = offset == 1 ? steps[idx(pos[p])] : ChainStep{pos[x], pos[p]};
    if (labels) chn[x] = offset == 1 ? chn[p] : static_cast<int32_t>(x);
  };
  if (!place_in_subtrees(place)) {
    for (size_t i = n - 1; i-- > 0;) {
      if (i >= kAhead) {
        const auto ahead = idx(order_[i - kAhead]);
        __builtin_prefetch(&pr[ahead]);
        __builtin_prefetch(&pos[ahead]);
        if (labels) __builtin_prefetch(&chn[ahead]);
      }
      const auto x = idx(order_[i]);
      place(x, idx(pr[x]));
    }
  }
  hld.swap(pos);
  nn = n_;
  release(order_);
  release(offset_);
}

template <class Place>
bool Tree::place_in_subtrees(Place&& place) {
  const size_t n = idx(n_);
  if (shares_ <= 1 || n < 2) return false;
  // Subtrees of at most `most` nodes go to the threads whole; the nodes above them, whose
  // subtrees are larger, are placed first, from the root down. When those are more than one
  // node in settings_.placed_above_share (a tree of long chains, a caterpillar's spine),
  // placing them takes longer than the one thread's pass over all, which reads its table in
  // order.
  if (settings_.placed_above_share == 0) return false;
  const size_t most =
      std::max<size_t>(n / (std::max<size_t>(settings_.subtrees_per_thread, 1) * shares_), 2);
  size_t above = 0;
  for (size_t x = 1; x <= n; ++x) above += idx(w[x]) > most;
  if (above * settings_.placed_above_share > n) return false;
  const auto children = [&](size_t x) {
    return std::pair{idx(tr_start[x]), idx(tr_start[x + 1])};
  };
  List<int32_t> large;  // nodes of larger subtrees, parents before children
  List<int32_t> roots;  // the subtrees handed to the threads
  if (idx(w[1]) > most) {
    large.push_back(1);
  } else {
    roots.push_back(1);
  }
  for (size_t k = 0; k < large.size(); ++k) {
    const auto x = idx(large[k]);
    for (auto [s, end] = children(x); s < end; ++s) {
      const auto c = idx(tr[s]);
      place(c, x);
      if (idx(w[c]) > most) {
        large.push_back(static_cast<int32_t>(c));
      } else if (w[c] > 1) {  // a leaf is placed with that
        roots.push_back(static_cast<int32_t>(c));
      }
    }
  }
  // The subtrees are handed out a block at a time, as a tree may have very many small ones;
  // a block ends after 256 subtrees or once it holds `most` nodes, so that the large
  // subtrees near the root, which come first, do not all fall to one thread.
  constexpr size_t kBlock = 256;
  List<size_t> block_ends;
  size_t held = 0;
  for (size_t k = 0; k < roots.size(); ++k) {
    held += idx(w[idx(roots[k])]);
    if (held >= most || k + 1 == roots.size() ||
        (block_ends.empty() ? k + 1 : k + 1 - block_ends.back()) == kBlock) {
      block_ends.push_back(k + 1);
      held = 0;
    }
  }
  std::atomic<size_t> next{0};
  const size_t blocks = block_ends.size();
  run_tasks(pool_, std::clamp<size_t>(blocks, 1, shares_), blocks > 1, [&](size_t) {
    List<int32_t> stack;
    for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
      for (size_t k = b == 0 ? 0 : block_ends[b - 1]; k < block_ends[b]; ++k) {
        stack.push_back(roots[k]);
        while (!stack.empty()) {
          const auto x = idx(stack.back());
          stack.pop_back();
          for (auto [s, end] = children(x); s < end; ++s) {
            const auto c = idx(tr[s]);
            place(c, x);
            if (w[c] > 1) stack.push_back(static_cast<int32_t>(c));
          }
        }
      }
    }
  });
  return true;
}

Table<int32_t> Tree::chain_heads() const {
  // In slices of the positions in parallel: each counts its heads, then writes them where
  // the counts before it end, so the table is made once, at its size.
  const size_t positions = steps.size() > 0 ? steps.size() - 1 : 0;
  const size_t slices = std::max<size_t>(
      std::min(shares_, positions / std::max<size_t>(settings_.heads_slice_least, 1)), 1);
  List<size_t> before(slices + 1, 0);
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = share_bounds(positions, k, slices, 1);
    size_t count = 0;
    for (size_t p = first; p < last; ++p) count += idx(steps[p].top) == p;
    before[k + 1] = count;
  });
  for (size_t k = 1; k <= slices; ++k) before[k] += before[k - 1];
  Table<int32_t> heads(before[slices]);
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = share_bounds(positions, k, slices, 1);
    size_t at = before[k];
    for (size_t p = first; p < last; ++p) {
      if (idx(steps[p].top) == p) heads[at++] = steps[p].top;
    }
  });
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

}  // namespace pathclear
