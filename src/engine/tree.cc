#include "engine/tree.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "engine/common.h"
#include "engine/tasks.h"

namespace pathclear {

Tree::Tree(int32_t n, std::span<const Edge> edges, Use use, const LayoutGates& settings,
           size_t slices, ThreadPool* pool)
    : n_(n), use_(use), settings_(settings), slices_(slices), pool_(pool), edges_(edges) {
  assert(n >= 1 && edges.size() == idx(n) - 1 && slices >= 1);
  // One Links entry per node, touched once per edge end: nothing here waits on an earlier read.
  fill_table(links_, idx(n) + 1, Links{0, 0}, slices, pool);
  // Slices of the nodes side by side: each thread goes over all the edges and takes the
  // ends that fall into its own slice, so that no node's links are written by two threads. (Ends
  // added in from slices of the edges would need atomic additions, and a node with many
  // neighbours, such as a star's centre, would have every thread wait on its links.)
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const std::pair<size_t, size_t> mine_from = slice_bounds(idx(n), k, slices, 1);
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
  List<size_t> leaves_before(slices_ + 1, 0);
  if (!count_children(leaves_before)) {
    release_mapped(links_);
    return false;
  }
  // Roots the tree: pr, w and the removal order, or the verdict that it is none.
  if (!peel(leaves_before)) return false;
  // The chain steps, which mk_hld() fills, made while the links' memory is just back.
  fill_table(steps, idx(n_) + 1, ChainStep{0, 0}, slices_, pool_);
  place_children();
  order_children();
  if (use_ == Use::kAll) {
    if (spans_.end.empty()) {
      depths();
    } else {
      depths_by_pieces();
    }
  }
  return true;
}

bool Tree::count_children(List<size_t>& leaves_before) {
  const size_t n = idx(n_);
  // Every node but the root has one neighbour that is its parent, so the degrees, before the
  // peeling wears them down, give the number of children. On one slice the counts go two
  // places up, so that after the sums tr_start[x + 1] is where the children of x begin;
  // placing them moves it on to where they end, which is where those of x + 1 begin. (The
  // last node's count would go past the end, and no start depends on it.) On several the
  // children are placed from slices of the edges, which need where each parent's end from
  // the start: the counts go one place up. A node without neighbours can only be a lone
  // root.
  fill_table(tr_start, n + 2, 0, slices_, pool_);
  const size_t up = slices_ > 1 ? 1 : 2;
  std::atomic<bool> lone{false};  // a node but the root has no neighbours
  const size_t slices = leaves_before.size() - 1;
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(n, k, slices, 1);
    size_t leaves = 0;
    for (size_t x = first; x < last; ++x) {
      const uint32_t degree = links_[x].degree;
      if (x != 1 && degree <= 1) {
        if (degree == 0) lone.store(true, std::memory_order_relaxed);
        leaves += degree == 1 ? 1 : 0;
      }
      if (x + up < tr_start.size()) {
        tr_start[x + up] = static_cast<int32_t>(degree) - (x == 1 ? 0 : 1);
      }
    }
    leaves_before[k + 1] = leaves;
  });
  if (lone.load()) return false;
  for (size_t k = 1; k <= slices; ++k) leaves_before[k] += leaves_before[k - 1];
  for (size_t x = up + 1; x < tr_start.size(); ++x) tr_start[x] += tr_start[x - 1];
  return true;
}

void Tree::place_children() {
  const size_t n = idx(n_);
  const std::span<const Edge> edges = edges_;
  if (slices_ == 1) {
    fill_table(tr, n - 1, 0, slices_, pool_);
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
  place_children_sliced();
}

void Tree::place_children_sliced() {
  const size_t n = idx(n_);
  const std::span<const Edge> edges = edges_;
  const size_t most = settings_.sliced_children_most;
  // Each thread takes a slice of the edges and finds which end of each is the child. An
  // only child goes to its parent's one place; the children of a parent of a few more take
  // its first free places, and once all are there each parent's places are sorted by the
  // edges' order and turned into the children. The children of a parent of many more (a
  // star's centre), where the threads would take turns at its places, are placed after by
  // the thread of its slice of the nodes going over all the edges in order, as on one
  // thread. Free places hold -1.
  fill_table(tr, n - 1, -1, slices_, pool_);
  Table<uint8_t> x_below;
  x_below.resize(edges.size());  // each entry written by its slice's thread below
  std::atomic<bool> many{false};  // a parent has more than `most` children
  const auto children = [&](size_t p) {
    return std::pair{idx(tr_start[p]), idx(tr_start[p + 1])};
  };
  // The parent of an edge further on, and where its children begin: requested in steps.
  const auto parent_of = [&](size_t i) {
    const Edge e = edges[i];
    return idx(pr[idx(e.x)] == e.y ? e.y : e.x);
  };
  run_tasks(pool_, slices_, true, [&](size_t k) {
    const auto [first, last] = slice_bounds(edges.size(), k, slices_);
    for (size_t i = first; i < last; ++i) {
      if (i + 3 * kAhead < last) __builtin_prefetch(&pr[idx(edges[i + 3 * kAhead].x)]);
      if (i + 2 * kAhead < last) __builtin_prefetch(&tr_start[parent_of(i + 2 * kAhead)]);
      if (i + kAhead < last) __builtin_prefetch(&tr[idx(tr_start[parent_of(i + kAhead)])], 1);
      const Edge e = edges[i];
      const bool below = pr[idx(e.x)] == e.y;
      x_below[i] = below;
      const auto [front, end] = children(idx(below ? e.y : e.x));
      if (end - front == 1) {
        tr[front] = below ? e.x : e.y;
      } else if (end - front > most) {
        many.store(true, std::memory_order_relaxed);
      } else {
        for (size_t s = front;; ++s) {
          int32_t free = -1;
          if (std::atomic_ref<int32_t>(tr[s]).compare_exchange_strong(
                  free, static_cast<int32_t>(i), std::memory_order_relaxed)) {
            break;
          }
        }
      }
    }
  });
  const auto child_of = [&](size_t i) { return x_below[i] != 0 ? edges[i].x : edges[i].y; };
  run_tasks(pool_, slices_, true, [&](size_t k) {
    const auto [first, last] = slice_bounds(n, k, slices_, 1);
    for (size_t p = first; p < last; ++p) {
      const auto [front, end] = children(p);
      if (end - front < 2 || end - front > most) continue;
      // Few: sorted by insertion.
      for (size_t s = front + 1; s < end; ++s) {
        const int32_t edge = tr[s];
        size_t t = s;
        for (; t > front && tr[t - 1] > edge; --t) tr[t] = tr[t - 1];
        tr[t] = edge;
      }
      for (size_t s = front; s < end; ++s) tr[s] = child_of(idx(tr[s]));
    }
  });
  if (many.load()) place_many_children(x_below);
  edges_ = {};
}

void Tree::place_many_children(const Table<uint8_t>& x_below) {
  const size_t n = idx(n_);
  const std::span<const Edge> edges = edges_;
  const size_t most = settings_.sliced_children_most;
  // Until a parent's last place is filled it holds -2 - the next free place.
  run_tasks(pool_, slices_, true, [&](size_t k) {
    const auto [first, last] = slice_bounds(n, k, slices_, 1);
    for (size_t i = 0; i < edges.size(); ++i) {
      const Edge e = edges[i];
      const bool below = x_below[i] != 0;
      const auto parent = idx(below ? e.y : e.x);
      if (parent - first >= last - first) continue;
      const size_t front = idx(tr_start[parent]);
      const size_t end = idx(tr_start[parent + 1]);
      if (end - front <= most) continue;
      const int32_t mark = tr[end - 1];
      const size_t at = mark == -1 ? front : idx(-2 - mark);
      tr[at] = below ? e.x : e.y;
      if (at + 1 < end) tr[end - 1] = -2 - static_cast<int32_t>(at + 1);
    }
  });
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
  fill_table(offset_, n + 1, 0, slices_, pool_);
  run_tasks(pool_, slices_, slices_ > 1, [&](size_t k) {
    const auto [first_node, past_last] = slice_bounds(n, k, slices_, 1);
    // The children of this slice's nodes, which no other thread moves. An only child, the
    // most on a tree of long chains, is heavy without a look at its size.
    for (size_t x = first_node; x < past_last; ++x) {
      if (x + kAhead < past_last) {
        const auto ahead_end = idx(tr_start[x + kAhead + 1]);
        for (auto s = idx(tr_start[x + kAhead]); s < ahead_end; ++s) {
          if (ahead_end - idx(tr_start[x + kAhead]) > 1) __builtin_prefetch(&w[idx(tr[s])]);
          __builtin_prefetch(&offset_[idx(tr[s])]);
        }
      }
      const auto front = idx(tr_start[x]);
      const auto end = idx(tr_start[x + 1]);
      if (front == end) continue;
      if (end - front == 1) {
        offset_[idx(tr[front])] = 1;
        continue;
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
  if (labels) fill_table(chn, n + 1, 0, slices_, pool_);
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
  if (!spans_.end.empty()) {
    place_by_pieces(labels);
  } else if (!place_in_subtrees(place)) {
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
  for (auto* table : {&spans_.end, &spans_.up}) release(*table);
  release(spans_.from);
}

template <class Visit>
void Tree::each_piece(Visit&& visit) const {
  // Slices of about equal nodes; a slice takes the pieces that begin in it.
  const size_t count = spans_.count();
  const size_t nodes = spans_.end[count - 1];
  const size_t slices =
      slice_count(nodes, slices_, std::max<size_t>(settings_.pieces_slice_least, 1));
  const auto first_beginning_from = [&](size_t at) {
    if (at == 0) return size_t{0};
    return idx(std::lower_bound(spans_.end.begin(), spans_.end.end(), at) - spans_.end.begin()) +
           1;
  };
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [a, b] = slice_bounds(nodes, k, slices);
    const size_t last = k + 1 == slices ? count : std::min(first_beginning_from(b), count);
    for (size_t j = std::min(first_beginning_from(a), count); j < last; ++j) visit(j);
  });
}

void Tree::sizes_by_pieces() {
  const size_t n = idx(n_);
  const size_t count = spans_.count();
  const size_t root = count - 1;
  // Each piece's nodes with those of the pieces below it, children first: the size of the
  // subtree of the node its cut edge enters by, which its parent adds up with its own.
  List<uint32_t> total(count, 0);
  for (size_t j = 0; j < count; ++j) {
    total[j] += spans_.end[j] - static_cast<uint32_t>(spans_.begin(j));
    if (j != root) total[spans_.up[j]] += total[j];
  }
  run_tasks(pool_, slices_, true, [&](size_t k) {
    const auto [first, last] = slice_bounds(n + 1, k, slices_);
    std::fill(w.begin() + static_cast<std::ptrdiff_t>(first),
              w.begin() + static_cast<std::ptrdiff_t>(last), 1);
  });
  w[0] = 0;
  for (size_t j = 0; j < root; ++j) w[idx(spans_.from[j])] += static_cast<int32_t>(total[j]);
  // Then within each piece, children first, each node but the entry adding to its parent.
  each_piece([&](size_t j) {
    const size_t first = spans_.begin(j);
    const size_t last = spans_.end[j] - (j == root ? 0 : 1);
    for (size_t i = first; i < last; ++i) {
      if (i + kAhead < last) {
        const auto ahead = idx(order_[i + kAhead]);
        __builtin_prefetch(&pr[ahead]);
        __builtin_prefetch(&w[ahead]);
      }
      const auto x = idx(order_[i]);
      w[idx(pr[x])] += w[x];
    }
  });
}

void Tree::depths_by_pieces() {
  const size_t n = idx(n_);
  const size_t count = spans_.count();
  const size_t root = count - 1;
  fill_table(l, n + 1, 0, slices_, pool_);
  // Depths below each piece's entry (the root for the root's piece), parents first; then
  // the entries' depths, pieces above first; then each node's.
  each_piece([&](size_t j) {
    const size_t first = spans_.begin(j);
    size_t last = spans_.end[j];
    if (j != root) l[idx(order_[--last])] = 0;
    for (size_t i = last; i-- > first;) {
      if (i >= first + kAhead) __builtin_prefetch(&pr[idx(order_[i - kAhead])]);
      const auto x = idx(order_[i]);
      l[x] = l[idx(pr[x])] + 1;
    }
  });
  List<int32_t> base(count, 1);
  for (size_t j = root; j-- > 0;) {
    base[j] = base[spans_.up[j]] + l[idx(spans_.from[j])] + 1;
  }
  each_piece([&](size_t j) {
    for (size_t i = spans_.begin(j); i < spans_.end[j]; ++i) l[idx(order_[i])] += base[j];
  });
  l[1] = 1;
}

void Tree::place_by_pieces(bool labels) {
  const size_t count = spans_.count();
  const size_t root = count - 1;
  constexpr int32_t kAbove = -1;  // a chain head label taken from above the piece
  Table<int32_t>& pos = offset_;
  // Positions less that of each piece's entry (the root for the root's piece), parents
  // first, and the head labels of the chains that begin in the piece.
  List<int32_t> entry_offset(count, 0);
  pos[1] = 0;
  each_piece([&](size_t j) {
    const size_t first = spans_.begin(j);
    size_t last = spans_.end[j];
    if (j != root) {
      const auto entry = idx(order_[--last]);
      entry_offset[j] = pos[entry];
      if (labels) chn[entry] = pos[entry] == 1 ? kAbove : static_cast<int32_t>(entry);
      pos[entry] = 0;
    }
    for (size_t i = last; i-- > first;) {
      if (i >= first + kAhead) {
        const auto ahead = idx(order_[i - kAhead]);
        __builtin_prefetch(&pr[ahead]);
        __builtin_prefetch(&pos[ahead]);
      }
      const auto x = idx(order_[i]);
      const auto p = idx(pr[x]);
      const int32_t offset = pos[x];
      if (labels) chn[x] = offset == 1 ? chn[p] : static_cast<int32_t>(x);
      pos[x] = offset + pos[p];
    }
  });
  // Each entry's position, and the label of a chain running up out of its piece, pieces
  // above first.
  List<int32_t> base(count, 1);
  List<int32_t> above(count, 0);
  for (size_t j = root; j-- > 0;) {
    const size_t up = spans_.up[j];
    const auto from = idx(spans_.from[j]);
    base[j] = base[up] + pos[from] + entry_offset[j];
    if (labels) above[j] = chn[from] != kAbove ? chn[from] : above[up];
  }
  // Then each node's, parents first again, with the chain step of each head (only a heavy
  // child is its parent's position plus 1); everyone else's is the head's above.
  pos[1] = 1;
  steps[1] = ChainStep{1, 0};
  each_piece([&](size_t j) {
    const size_t first = spans_.begin(j);
    for (size_t i = spans_.end[j]; i-- > first;) {
      const auto x = idx(order_[i]);
      pos[x] += base[j];
      const int32_t up = j != root && i + 1 == spans_.end[j] ? base[j] - entry_offset[j]
                                                              : pos[idx(pr[x])];
      if (pos[x] != up + 1) steps[idx(pos[x])] = ChainStep{pos[x], up};
      if (labels && chn[x] == kAbove) chn[x] = above[j];
    }
  });
  fill_steps();
}

void Tree::fill_steps() {
  // Position 1 heads the root's chain. Each slice finds the step of the last head in it;
  // a slice's positions before its first head take that of the slices before.
  const size_t n = idx(n_);
  const size_t slices = slice_count(n, slices_, std::max<size_t>(settings_.pieces_slice_least, 1));
  List<ChainStep> last_head(slices, ChainStep{0, 0});
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(n, k, slices, 1);
    for (size_t q = last; q-- > first;) {
      if (steps[q].top != 0) {
        last_head[k] = steps[q];
        break;
      }
    }
  });
  List<ChainStep> carried(slices, ChainStep{0, 0});
  for (size_t k = 1; k < slices; ++k) {
    carried[k] = last_head[k - 1].top != 0 ? last_head[k - 1] : carried[k - 1];
  }
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(n, k, slices, 1);
    ChainStep step = carried[k];
    for (size_t q = first; q < last; ++q) {
      if (steps[q].top != 0) {
        step = steps[q];
      } else {
        steps[q] = step;
      }
    }
  });
}

template <class Place>
bool Tree::place_in_subtrees(Place&& place) {
  const size_t n = idx(n_);
  if (slices_ <= 1 || n < 2) return false;
  // Subtrees of at most `most` nodes go to the threads whole; the nodes above them, whose
  // subtrees are larger, are placed first, from the root down. When those are more than one
  // node in settings_.placed_above_one_in (a tree of long chains, a caterpillar's spine),
  // placing them takes longer than the one thread's scan of all, which reads its table in
  // order.
  if (settings_.placed_above_one_in == 0) return false;
  const size_t most =
      std::max<size_t>(n / (std::max<size_t>(settings_.subtrees_per_thread, 1) * slices_), 2);
  size_t above = 0;
  for (size_t x = 1; x <= n; ++x) above += idx(w[x]) > most;
  if (above * settings_.placed_above_one_in > n) return false;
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
  // The subtrees are handed out a bundle at a time, as a tree may have very many small ones;
  // a bundle ends after settings_.subtree_bundle subtrees or once it holds `most` nodes, so
  // that the large subtrees near the root, which come first, do not all fall to one thread.
  const size_t bundle = std::max<size_t>(settings_.subtree_bundle, 1);
  List<size_t> bundle_ends;
  size_t held = 0;
  for (size_t k = 0; k < roots.size(); ++k) {
    held += idx(w[idx(roots[k])]);
    if (held >= most || k + 1 == roots.size() ||
        (bundle_ends.empty() ? k + 1 : k + 1 - bundle_ends.back()) == bundle) {
      bundle_ends.push_back(k + 1);
      held = 0;
    }
  }
  std::atomic<size_t> next{0};
  const size_t bundles = bundle_ends.size();
  run_tasks(pool_, std::clamp<size_t>(bundles, 1, slices_), bundles > 1, [&](size_t) {
    List<int32_t> stack;
    for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bundles;) {
      for (size_t k = b == 0 ? 0 : bundle_ends[b - 1]; k < bundle_ends[b]; ++k) {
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
      std::min(slices_, positions / std::max<size_t>(settings_.heads_slice_least, 1)), 1);
  List<size_t> before(slices + 1, 0);
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(positions, k, slices, 1);
    size_t count = 0;
    for (size_t p = first; p < last; ++p) count += idx(steps[p].top) == p;
    before[k + 1] = count;
  });
  for (size_t k = 1; k <= slices; ++k) before[k] += before[k - 1];
  Table<int32_t> heads(before[slices]);
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(positions, k, slices, 1);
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
