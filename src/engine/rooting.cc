// The tree layout's rooting: the peeling of leaves that Tree::init() roots a tree by, in
// lanes or in pieces (Tree is declared in tree.h; the rounds in parallel are in
// rooting_rounds.cc).
#include <algorithm>
#include <array>
#include <cassert>
#include <memory>

#include "engine/common.h"
#include "engine/tasks.h"
#include "engine/tree.h"

namespace pathclear {

bool Tree::peel(const List<size_t>& leaves_before) {
  const size_t n = idx(n_);
  const size_t leaves = leaves_before.back();  // nodes but the root with one neighbour

  // Peel leaves other than the root: a leaf's only neighbour is its parent, the XOR in its
  // links. Taking it off the parent's links may make the parent a leaf in turn. A node
  // goes only once all its children have, so the order of removal lists children before
  // parents. Following one chain of parents is a chain of reads each waiting on the one
  // before; several lanes follow chains side by side, each one's next links requested a
  // step ahead, so that the reads of different lanes overlap.
  //
  // Only a tree loses all nodes but the root this way: each removal takes off one edge
  // between a leaf and a node still there, and n - 1 such removals build the edges up, in
  // reverse, from the root into a tree. A loop keeps its node's degree from ever reaching 1,
  // and so does a cycle or a repeated edge for the nodes on it; a component cut off from the
  // root wears down to a node without neighbours, or to two taken leaves facing each other.
  // A tree with few leaves is mostly long chains, which the peeling would follow one step
  // at a time in a few lanes. Cutting it at some edges in the middle of chains gives every
  // piece leaves of its own; finish_pieces() then joins the pieces again.
  const auto few_leaves = [&](size_t nodes, size_t leaf_count) {
    return nodes >= idx(std::max(settings_.pieces_from, 0)) &&
           leaf_count * idx(std::max(settings_.leaves_per_piece, 0)) < nodes;
  };
  bool in_pieces = few_leaves(n, leaves);
  List<Edge> cuts;
  if (in_pieces) cuts = cut_chains();

  fill_table(order_, n - 1, 0, slices_, pool_);
  // Subtree sizes as the leaves go: a node goes only after all its children, so its size is
  // whole by then and is added to its parent's, whose links the removal touches anyway. A
  // tree cut into pieces is peeled without its cut edges, and its sizes are added up again
  // once the pieces are joined.
  fill_table(w, n + 1, 1, slices_, pool_);
  w[0] = 0;
  size_t slots = 0;  // entries of order_ written
  // With several threads, the leaves go in rounds side by side while they are many: a round
  // removes every leaf there is at its start. The lanes take on from the leaves the rounds
  // leave, which are then all the leaves there are. Otherwise the lanes find the leaves
  // themselves, those that cut_chains() makes too. What the rounds leave of a tree of many
  // leaves may be long chains (a caterpillar's spine): that is cut into pieces then, and
  // the pieces, which have leaves of their own, go in rounds as well.
  List<int32_t> pending;
  bool from_pending = false;
  const size_t least = std::max<size_t>(settings_.peel_round_least, 1);
  const auto fail = [this] {
    release_mapped(links_);
    return false;
  };
  if (slices_ > 1 && !in_pieces && leaves >= least) {
    if (!peel_in_rounds(leaves_before, false, slots, pending)) return fail();
    from_pending = true;
    if (few_leaves(n - slots, pending.size())) {
      in_pieces = true;
      cuts = cut_chains();
      from_pending = false;  // the lanes find the cuts' leaves with those left
    }
  }
  if (slices_ > 1 && in_pieces) {
    List<size_t> found(slices_ + 1, 0);
    count_leaves(found);
    if (found.back() >= least) {
      if (!peel_in_rounds(found, true, slots, pending)) return fail();
      from_pending = true;
    }
  }
  lanes_from_ = slots;
  bool tree = peel_in_lanes(from_pending, in_pieces, pending, slots);
  if (in_pieces && tree) tree = finish_pieces(cuts, slots);
  if (!tree || (!in_pieces && slots != n - 1)) return fail();

  take_parents(in_pieces);
  return true;
}

void Tree::count_leaves(List<size_t>& leaves_before) const {
  const size_t n = idx(n_);
  const size_t slices = leaves_before.size() - 1;
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(n, k, slices, 1);
    size_t count = 0;
    for (size_t x = first; x < last; ++x) count += x != 1 && links_[x].degree == 1;
    leaves_before[k + 1] = count;
  });
  for (size_t k = 1; k <= slices; ++k) leaves_before[k] += leaves_before[k - 1];
}

bool Tree::peel_in_lanes(bool from_pending, bool in_pieces, const List<int32_t>& pending,
                         size_t& slots) {
  const size_t n = idx(n_);
  size_t removed = slots;  // a local of its own, which the loop keeps in a register
  size_t next_pending = 0;
  struct Lane {
    int32_t leaf;    // the node to remove next, already taken
    int32_t parent;  // its only neighbour, whose links have been requested
  };
  const auto most = static_cast<size_t>(std::clamp(settings_.peel_lanes, 1, kMaxLayoutLanes));
  std::array<Lane, kMaxLayoutLanes> lanes{};
  size_t live = 0;
  size_t scan = 2;  // the next node id to look at for a leaf
  const auto take = [&](Lane& lane, int32_t leaf) {
    Links& own = links_[idx(leaf)];
    own.degree = kTaken;
    lane = Lane{leaf, own.others};
    __builtin_prefetch(&links_[idx(lane.parent)]);
    __builtin_prefetch(&w[idx(lane.parent)]);
  };
  const auto take_next_leaf = [&](Lane& lane) {
    if (from_pending) {
      // A leaf left by the rounds that has lost its last edge since is in a component cut off
      // from the root: it stays, and the count of nodes removed tells.
      while (next_pending < pending.size()) {
        const int32_t leaf = pending[next_pending++];
        if (links_[idx(leaf)].degree == 1) {
          take(lane, leaf);
          return true;
        }
      }
      return false;
    }
    for (; scan <= n; ++scan) {
      if (links_[scan].degree == 1) {
        take(lane, static_cast<int32_t>(scan++));
        return true;
      }
    }
    return false;
  };
  while (live < most && take_next_leaf(lanes[live])) ++live;
  bool tree = true;
  while (live > 0 && tree) {
    for (size_t k = 0; k < live; ++k) {
      const Lane lane = lanes[k];
      if (Links& own = links_[idx(lane.leaf)]; own.degree != kTaken) {
        // Its one neighbour went first, in another lane: in a tree cut into pieces, that
        // makes it the last node of its piece, which stays.
        if (!in_pieces || own.degree != kTaken - 1) {
          tree = false;
          break;
        }
        assert(own.others == 0);
        own.degree = 0;
        if (!take_next_leaf(lanes[k])) {
          lanes[k] = lanes[--live];
          --k;
        }
        continue;
      }
      Links& up = links_[idx(lane.parent)];
      up.others ^= lane.leaf;
      --up.degree;
      w[idx(lane.parent)] += w[idx(lane.leaf)];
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
  slots = removed;
  return tree;
}

void Tree::take_parents(bool in_pieces) {
  const size_t n = idx(n_);
  // A removed node's links were left alone from then on: its XOR is still its parent.
  fill_table(pr, n + 1, 0, slices_, pool_);
  run_tasks(pool_, slices_, slices_ > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(n - 1, k, slices_, 2);
    for (size_t x = first; x < last; ++x) pr[x] = links_[x].others;
  });
  release_mapped(links_);

  // The sizes of a tree cut into pieces, children before parents. The scans from here on
  // read in the order of a table and look up at most two levels from there, so many of their
  // reads are on the way at once.
  if (in_pieces && !spans_.end.empty()) {
    sizes_by_pieces();
  } else if (in_pieces) {
    std::fill(w.begin(), w.end(), 1);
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
  }
}

List<Edge> Tree::cut_chains() {
  const std::span<const Edge> edges = edges_;
  // Edges in input order are spread at random over the tree. An edge is cut only between
  // two nodes of degree 2 other than the root, so each node loses at most one edge. In
  // slices side by side, each node's links are changed whole and at once (std::atomic_ref<Links>),
  // an end first: when the other is no longer of degree 2 the first is put back. Which of
  // two edges at one node is cut then depends on the threads' timing; the layout does not.
  const auto every = idx(std::max(settings_.cut_every, 1));
  const size_t tried = (edges.size() + every - 1) / every;  // edges 0, every, 2 * every, ...
  List<uint8_t> cut(tried, 0);
  const size_t slices =
      slice_count(tried, slices_, std::max<size_t>(settings_.pieces_slice_least, 1));
  List<size_t> before(slices + 1, 0);
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(tried, k, slices);
    size_t made = 0;
    for (size_t t = first; t < last; ++t) {
      if (t + kAhead < last) {
        __builtin_prefetch(&links_[idx(edges[(t + kAhead) * every].x)]);
        __builtin_prefetch(&links_[idx(edges[(t + kAhead) * every].y)]);
      }
      const Edge e = edges[t * every];
      if (e.x == e.y || e.x == 1 || e.y == 1) continue;
      std::atomic_ref<Links> a(links_[idx(e.x)]);
      std::atomic_ref<Links> b(links_[idx(e.y)]);
      Links was_a = a.load(std::memory_order_relaxed);
      if (was_a.degree != 2 ||
          !a.compare_exchange_strong(was_a, Links{1, was_a.others ^ e.y},
                                     std::memory_order_relaxed)) {
        continue;
      }
      Links was_b = b.load(std::memory_order_relaxed);
      if (was_b.degree != 2 ||
          !b.compare_exchange_strong(was_b, Links{1, was_b.others ^ e.x},
                                     std::memory_order_relaxed)) {
        a.store(was_a, std::memory_order_relaxed);  // of degree 1, no one else changes it
        continue;
      }
      cut[t] = 1;
      ++made;
    }
    before[k + 1] = made;
  });
  for (size_t k = 1; k <= slices; ++k) before[k] += before[k - 1];
  List<Edge> cuts(before[slices]);
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(tried, k, slices);
    size_t at = before[k];
    for (size_t t = first; t < last; ++t) {
      if (cut[t] != 0) cuts[at++] = edges[t * every];
    }
  });
  return cuts;
}

// The pieces of a tree cut by cut_chains(), once peeled: which piece each node lies in, the
// node of each that stayed, and how the cut edges join them.
//
// Once labelled, each node's links hold its piece in place of its degree, and once turned
// a node on a trail has kTurnedBit set there too.
struct Tree::Pieces {
  List<uint32_t> size;   // per piece, the nodes removed from it
  List<int32_t> last;    // per piece, the node that stayed
  List<int32_t> entry;   // per piece, the node the cut edge enters by
  List<int32_t> from;    // and the node it comes from, its parent
  List<size_t> up;       // and the piece that one lies in
  List<size_t> found;    // the pieces in the order the search from the root's finds them
};

template <class Visit, class Far, class Near>
void Tree::each_removed(size_t slots, bool backwards, Visit&& visit, Far&& far,
                        Near&& near) const {
  // The rounds, each of nodes none of which is another's parent, then the lanes' part.
  const size_t rounds = rounds_.size();
  const auto in_order = [&](size_t first, size_t last) {
    if (backwards) {
      for (size_t i = last; i-- > first;) {
        if (i >= first + 2 * kAhead) far(i - 2 * kAhead);
        if (i >= first + kAhead) near(i - kAhead);
        visit(i);
      }
    } else {
      for (size_t i = first; i < last; ++i) {
        if (i + 2 * kAhead < last) far(i + 2 * kAhead);
        if (i + kAhead < last) near(i + kAhead);
        visit(i);
      }
    }
  };
  const size_t least = std::max<size_t>(settings_.pieces_slice_least, 1);
  for (size_t step = 0; step <= rounds; ++step) {
    const size_t k = backwards ? rounds - step : step;
    const size_t first = k < rounds ? rounds_[k] : lanes_from_;
    const size_t last = k + 1 < rounds ? rounds_[k + 1] : k < rounds ? lanes_from_ : slots;
    const size_t count = last - first;
    const size_t slices = k < rounds ? slice_count(count, slices_, least) : 1;
    if (slices <= 1) {
      in_order(first, last);
      continue;
    }
    run_tasks(pool_, slices, true, [&](size_t s) {
      const auto [a, b] = slice_bounds(count, s, slices, first);
      in_order(a, b);
    });
  }
}

bool Tree::finish_pieces(const List<Edge>& cuts, size_t slots) {
  Pieces pieces;
  if (!label_pieces(pieces, slots)) return false;
  // The pieces are trees now, of n - pieces edges in all; of the n - 1 edges the others are
  // the cuts, one fewer than there are pieces. They form a tree exactly when the cuts
  // connect all the pieces.
  assert(cuts.size() + 1 == pieces.last.size());
  if (!join_pieces(pieces, cuts)) return false;
  turn_pieces(pieces, slots);
  return true;
}

bool Tree::label_pieces(Pieces& pieces, size_t slots) {
  const size_t n = idx(n_);
  // Each piece has worn down to one node that stays, without neighbours: number those, in
  // the order of their ids, by slices of the nodes. Anything else that stays lies on a
  // cycle. The root stays as the last of its piece.
  const size_t slices = slice_count(n, slices_, 1);
  List<size_t> before(slices + 1, 0);
  std::atomic<bool> cycle{false};
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(n, k, slices, 1);
    size_t count = 0;
    for (size_t x = first; x < last; ++x) {
      const uint32_t degree = links_[x].degree;
      if (degree == kTaken) continue;
      if (degree != 0) {
        cycle.store(true, std::memory_order_relaxed);
        return;
      }
      ++count;
    }
    before[k + 1] = count;
  });
  if (cycle.load()) return false;
  for (size_t k = 1; k <= slices; ++k) before[k] += before[k - 1];
  pieces.last.resize(before[slices]);
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(n, k, slices, 1);
    size_t at = before[k];
    for (size_t x = first; x < last; ++x) {
      if (links_[x].degree == kTaken) continue;
      links_[x].degree = static_cast<uint32_t>(at);
      pieces.last[at++] = static_cast<int32_t>(x);
    }
  });
  // Every removed node's links hold its parent within its piece, which was removed after
  // it (in a later round, when in rounds) or stayed: going backwards meets parents first.
  // The pieces' sizes are counted on the way, with atomic additions when in slices.
  pieces.size.assign(pieces.last.size(), 0);
  const bool sliced = slices_ > 1;
  each_removed(
      slots, true,
      [&](size_t i) {
        const auto x = idx(order_[i]);
        if (x == 0) return;  // a leaf of a round that stayed
        const uint32_t piece = links_[idx(links_[x].others)].degree;
        links_[x].degree = piece;
        uint32_t& size = pieces.size[piece];
        if (sliced) {
          std::atomic_ref<uint32_t>(size).fetch_add(1, std::memory_order_relaxed);
        } else {
          ++size;
        }
      },
      [&](size_t i) { __builtin_prefetch(&links_[idx(order_[i])]); },
      [&](size_t i) { __builtin_prefetch(&links_[idx(links_[idx(order_[i])].others)]); });
  return true;
}

bool Tree::join_pieces(Pieces& pieces, const List<Edge>& cuts) const {
  const auto piece = [this](int32_t x) { return static_cast<int32_t>(links_[idx(x)].degree); };
  const size_t count = pieces.last.size();
  // The pieces of both ends of every cut, looked up once: on a long path the cuts are a
  // few hundred thousand, and each lookup is a miss at random in a table of every node, so
  // they are requested a few cuts ahead, in slices of the cuts side by side.
  List<std::array<int32_t, 2>> ends(cuts.size());  // per cut: the pieces of x and y
  const size_t slices =
      slice_count(cuts.size(), slices_, std::max<size_t>(settings_.pieces_slice_least, 1));
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(cuts.size(), k, slices);
    for (size_t i = first; i < last; ++i) {
      if (i + kAhead < last) {
        __builtin_prefetch(&links_[idx(cuts[i + kAhead].x)]);
        __builtin_prefetch(&links_[idx(cuts[i + kAhead].y)]);
      }
      ends[i] = {piece(cuts[i].x), piece(cuts[i].y)};
    }
  });
  if (slices_ > 1 && count >= std::max<size_t>(settings_.pieces_rooted_from, 2)) {
    return root_pieces(pieces, cuts, ends);
  }
  // The pieces and the cut edges between them, searched from the root's piece: each other
  // piece is entered by one cut edge, from its parent piece. (A search goes one piece at a
  // time, a read waiting on the one before at each: on a long path of many pieces the
  // pieces are rooted as a tree of their own instead.)
  List<uint32_t> cut_start(count + 2, 0);  // cuts at piece p: cut_at[cut_start[p]..)
  for (const auto& [px, py] : ends) {
    ++cut_start[idx(px) + 2];
    ++cut_start[idx(py) + 2];
  }
  for (size_t p = 2; p < cut_start.size(); ++p) cut_start[p] += cut_start[p - 1];
  List<uint32_t> cut_at(2 * cuts.size());  // cut index, times 2, plus the end at p
  for (size_t i = 0; i < cuts.size(); ++i) {
    cut_at[cut_start[idx(ends[i][0]) + 1]++] = static_cast<uint32_t>(2 * i);
    cut_at[cut_start[idx(ends[i][1]) + 1]++] = static_cast<uint32_t>(2 * i + 1);
  }
  pieces.entry.assign(count, 0);
  pieces.from.assign(count, 0);
  pieces.up.assign(count, 0);
  List<uint8_t> seen(count, 0);
  List<size_t>& found = pieces.found;
  found = {idx(piece(1))};
  seen[found[0]] = 1;
  for (size_t f = 0; f < found.size(); ++f) {
    const size_t p = found[f];
    for (size_t j = cut_start[p]; j < cut_start[p + 1]; ++j) {
      const size_t cut = cut_at[j] / 2;
      const size_t side = cut_at[j] % 2;  // 0 when x is the end in p
      const Edge e = cuts[cut];
      // The end in p, and the other end.
      const int32_t here = side == 0 ? e.x : e.y;
      const int32_t there = side == 0 ? e.y : e.x;
      const auto q = idx(ends[cut][1 - side]);
      if (seen[q] != 0) continue;
      seen[q] = 1;
      pieces.entry[q] = there;
      pieces.from[q] = here;
      pieces.up[q] = p;
      found.push_back(q);
    }
  }
  return found.size() == count;
}

bool Tree::root_pieces(Pieces& pieces, const List<Edge>& cuts,
                       const List<std::array<int32_t, 2>>& ends) const {
  const size_t count = pieces.last.size();
  const auto root = static_cast<int32_t>(links_[1].degree);
  // The root's piece is node 1 of the tree of the pieces, and piece 0 takes its number.
  const auto node_of = [root](int32_t p) { return (p == root ? 0 : p == 0 ? root : p) + 1; };
  List<Edge> joins(cuts.size());
  const size_t slices =
      slice_count(cuts.size(), slices_, std::max<size_t>(settings_.pieces_slice_least, 1));
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(cuts.size(), k, slices);
    for (size_t i = first; i < last; ++i) joins[i] = {node_of(ends[i][0]), node_of(ends[i][1])};
  });
  Tree above(static_cast<int32_t>(count), joins, Use::kWalksOnly, settings_, slices_, pool_);
  if (!above.init()) return false;
  // Each cut's end in the piece below enters it; its other end is the parent.
  pieces.entry.assign(count, 0);
  pieces.from.assign(count, 0);
  pieces.up.assign(count, 0);
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(cuts.size(), k, slices);
    for (size_t i = first; i < last; ++i) {
      const auto [px, py] = ends[i];
      const bool x_below = above.pr[idx(node_of(px))] == node_of(py);
      const auto below = idx(x_below ? px : py);
      pieces.entry[below] = x_below ? cuts[i].x : cuts[i].y;
      pieces.from[below] = x_below ? cuts[i].y : cuts[i].x;
      pieces.up[below] = idx(x_below ? py : px);
    }
  });
  // Parents first: the root's piece, then the reverse of the removal order.
  List<size_t>& found = pieces.found;
  found.resize(count);
  found[0] = idx(root);
  for (size_t k = 1; k < count; ++k) {
    const int32_t p = above.order_[count - 1 - k] - 1;
    found[k] = idx(p == 0 ? root : p == root ? 0 : p);
  }
  return true;
}

void Tree::turn_pieces(const Pieces& pieces, size_t slots) {
  const size_t n = idx(n_);
  const List<size_t>& found = pieces.found;
  const size_t count = pieces.last.size();
  // Parents first came towards each piece's last node; in the tree they lead towards the
  // node its cut edge enters by. Only those on the trail from that node to the last node
  // change: each now has the one before it for parent. The new removal order puts the
  // pieces children first (the reverse of the search), and within a piece the nodes off
  // that trail in their removal order, then the trail from the last node back to the entry.
  // With slices_ above 1 each step goes in slices side by side: the counts and places per
  // piece are taken with atomic additions, a round at a time, which keeps a piece's nodes
  // children first.
  const bool sliced = slices_ > 1;
  const size_t least = std::max<size_t>(settings_.pieces_slice_least, 1);
  List<uint32_t> end = pieces.size;  // per piece, where its nodes end in the new order
  for (size_t p = 0; p < count; ++p) end[p] += pieces.last[p] != 1;
  uint32_t filled = 0;
  for (size_t f = found.size(); f-- > 0;) {
    filled += end[found[f]];
    end[found[f]] = filled;
  }
  assert(filled == n - 1);
  Table<int32_t> order;
  order.resize(n - 1);  // every entry is written below
  // Per piece, where its turned trail begins; the root's piece has none, so at its end.
  List<uint32_t> trail_start = end;
  const size_t trails = found.size() - 1;  // the root's piece is not turned
  const size_t trail_slices = sliced ? slice_count(trails, slices_, least) : 1;
  run_tasks(pool_, trail_slices, trail_slices > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(trails, k, trail_slices, 1);
    turn_trails(pieces, end, first, last, order, trail_start);
  });
  // The others, in removal order, fill each piece from the front.
  List<uint32_t> next_slot(count, 0);
  for (size_t f = found.size(), begin = 0; f-- > 0;) {
    const size_t p = found[f];
    next_slot[p] = static_cast<uint32_t>(begin);
    begin = end[p];
  }
  each_removed(
      slots, false,
      [&](size_t i) {
        const int32_t x = order_[i];
        if (x == 0) return;
        const uint32_t piece = links_[idx(x)].degree;
        if ((piece & kTurnedBit) != 0) return;
        uint32_t& at = next_slot[piece];
        order[sliced ? std::atomic_ref<uint32_t>(at).fetch_add(1, std::memory_order_relaxed)
                     : at++] = x;
      },
      [&](size_t i) { __builtin_prefetch(&links_[idx(order_[i])]); },
      [&](size_t i) {
        __builtin_prefetch(&next_slot[links_[idx(order_[i])].degree & ~kTurnedBit]);
      });
  for (size_t p = 0; p < count; ++p) assert(next_slot[p] == trail_start[p]);
  order_.swap(order);
  if (sliced) keep_spans(pieces, end);
}

void Tree::keep_spans(const Pieces& pieces, const List<uint32_t>& end) {
  // Piece j of the spans is the found.size() - 1 - j-th found: the root's comes last.
  const List<size_t>& found = pieces.found;
  const size_t count = found.size();
  List<uint32_t> span_of(count);  // per piece, its number in the spans
  for (size_t f = 0; f < count; ++f) span_of[found[f]] = static_cast<uint32_t>(count - 1 - f);
  spans_.end.resize(count);
  spans_.from.resize(count);
  spans_.up.resize(count);
  for (size_t f = 0; f < count; ++f) {
    const size_t p = found[f];
    const size_t j = count - 1 - f;
    spans_.end[j] = end[p];
    spans_.from[j] = f == 0 ? 0 : pieces.from[p];
    spans_.up[j] = f == 0 ? static_cast<uint32_t>(j) : span_of[pieces.up[p]];
  }
}

void Tree::turn_trails(const Pieces& pieces, const List<uint32_t>& end, size_t first,
                       size_t last, Table<int32_t>& order, List<uint32_t>& trail_start) {
  const List<size_t>& found = pieces.found;
  // Each trail is a string of reads, each waiting on the one before; several pieces are
  // turned at once, each one's next links requested a step ahead, as in the peeling.
  struct Trail {
    size_t piece;    // the piece being turned
    int32_t node;    // the next node on its trail, whose links have been requested
    int32_t parent;  // that node's parent in the tree
    uint32_t at;     // where the node goes in the new order
  };
  const auto most = static_cast<size_t>(std::clamp(settings_.turn_lanes, 1, kMaxLayoutLanes));
  std::array<Trail, kMaxLayoutLanes> trails{};
  size_t busy = 0;
  size_t next_piece = first;  // in `found`
  const auto start_trail = [&](Trail& trail) {
    if (next_piece == last) return false;
    const size_t p = found[next_piece++];
    trail = Trail{p, pieces.entry[p], pieces.from[p], end[p]};
    __builtin_prefetch(&links_[idx(trail.node)]);
    return true;
  };
  while (busy < most && start_trail(trails[busy])) ++busy;
  while (busy > 0) {
    for (size_t k = 0; k < busy; ++k) {
      Trail& trail = trails[k];
      Links& own = links_[idx(trail.node)];
      const int32_t next = own.others;
      own.others = trail.parent;
      own.degree |= kTurnedBit;
      order[--trail.at] = trail.node;
      if (trail.node != pieces.last[trail.piece]) {
        trail.parent = trail.node;
        trail.node = next;
        __builtin_prefetch(&links_[idx(next)]);
        continue;
      }
      trail_start[trail.piece] = trail.at;
      if (!start_trail(trail)) {
        trails[k] = trails[--busy];
        --k;
      }
    }
  }
}

}  // namespace pathclear
