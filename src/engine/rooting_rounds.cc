// The tree layout's rooting in parallel rounds: every leaf there is at the start of a round
// removed by several threads at once (Tree is declared in tree.h, the rest of the rooting
// is in rooting.cc).
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/common.h"
#include "engine/tasks.h"
#include "engine/tree.h"

namespace pathclear {

// What the threads of peel_in_rounds() share, and the work of each. Within a round the
// links are written by several threads at once, and in a graph that is no tree the links a
// thread reads may be written meanwhile: every access of the rounds is atomic. The barrier
// between rounds orders one round's accesses before the next's.
//
// In pieces a piece wears down to one node that stays, which a round can leave in two
// ways: a node whose last neighbours all go in one round keeps no edge, and of two leaves
// of one round that are each other's last neighbour one must stay. There a leaf is taken
// by changing its links whole (degree and XOR at once, std::atomic_ref<Links>) from
// degree 1 to kTaken, and so is its parent's: a parent found taken is such a facing leaf,
// and the one of the two with the lower id stays.
class Tree::Rounds {
 public:
  Rounds(Tree& tree, const List<size_t>& leaves_before, size_t least, size_t first_slot,
         bool in_pieces)
      : tree_(tree),
        at_(leaves_before),
        threads_(leaves_before.size() - 1),
        n_(static_cast<uint32_t>(tree.n_)),
        least_(least),
        held_most_(std::clamp<size_t>(tree.settings_.leaves_held, 1, kMaxLeavesHeld)),
        in_pieces_(in_pieces),
        first_slot_(first_slot),
        begin_(first_slot),
        count_(leaves_before.back()),
        tail_(first_slot + count_),
        step_(threads_, RoundEnd{this}) {}

  // Run by every thread; allocates nothing, so it cannot fail.
  void work();
  // For a thread that cannot be had: its slices are left to the others.
  void drop_out() { step_.arrive_and_drop(); }
  bool faulty() const { return faulty_.load(); }
  // Where the leaves of the round not held begin in order_, and how many there are.
  size_t begin() const { return begin_; }
  size_t count() const { return count_; }

 private:
  // After a round: the next one's leaves are those found after this one's.
  struct RoundEnd {
    Rounds* rounds;
    void operator()() noexcept {
      Rounds& r = *rounds;
      if (r.copied_) {
        r.begin_ += r.count_;
        r.count_ = r.tail_.load(std::memory_order_relaxed) - r.begin_;
        r.done_ = r.faulty_.load(std::memory_order_relaxed) || r.count_ < r.least_;
      }
      r.copied_ = true;
      // Room for every round was reserved: this takes no memory.
      if (!r.done_) r.tree_.rounds_.push_back(r.begin_);
      r.next_.store(0, std::memory_order_relaxed);
    }
  };
  // A thread's removals whose parent is the same node, one after another (a star's
  // leaves), are added up and applied to that parent at once, so that threads do not take
  // turns at its links for every leaf.
  struct Held {
    int32_t parent = 0;  // the parent of the leaves held, 0 for none
    int32_t leaves = 0;  // XOR of their ids
    int32_t size = 0;    // the sum of their subtree sizes
    uint32_t count = 0;  // how many they are
  };
  // What one thread keeps during a round: the leaves it found for the next round, written
  // out when full, and the removals it holds.
  struct Own {
    std::array<int32_t, kMaxLeavesHeld> new_leaves;
    size_t held_leaves = 0;
    Held held;
  };

  std::atomic_ref<uint32_t> degree_of(int32_t x) {
    return std::atomic_ref<uint32_t>(tree_.links_[idx(x)].degree);
  }
  std::atomic_ref<int32_t> others_of(int32_t x) {
    return std::atomic_ref<int32_t>(tree_.links_[idx(x)].others);
  }
  std::atomic_ref<int32_t> size_of(int32_t x) { return std::atomic_ref<int32_t>(tree_.w[idx(x)]); }

  // Lists the leaves of slice k of the nodes in order_, from at_[k] on.
  void list_leaves(size_t k);
  // Removes the leaves of slice `s` of the round; in pieces, as the class comment says.
  void remove_slice(size_t s, Own& own);
  void remove_slice_in_pieces(size_t s, Own& own);
  // Holds p, which has just become a leaf, for the next round.
  void hold_leaf(Own& own, int32_t p) {
    own.new_leaves[own.held_leaves++] = p;
    if (own.held_leaves == held_most_) write_out(own);
  }
  // Applies the removals held to their parent, which may become a leaf.
  void apply(Own& own);
  // Writes the leaves found for the next round to order_.
  void write_out(Own& own);

  Tree& tree_;
  const List<size_t>& at_;  // where the leaves of each slice of the nodes go in order_
  size_t threads_;
  uint32_t n_;
  size_t least_;
  size_t held_most_;               // new leaves held before they are written out
  bool in_pieces_;                 // the tree is cut into pieces
  size_t first_slot_;              // where the first round's leaves go in order_
  size_t begin_;                   // where the round's leaves begin in order_
  size_t count_;                   // how many there are
  std::atomic<bool> faulty_{false};  // the edges are found to form no tree
  std::atomic<size_t> next_{0};    // the next slice of the step to hand out
  std::atomic<size_t> tail_;       // where the next round's leaves go on in order_
  bool done_ = false;
  bool copied_ = false;            // the barrier's next step ends a round, not the listing
  Barrier<RoundEnd> step_;        // no std::barrier: see Barrier
};

void Tree::Rounds::write_out(Own& own) {
  Table<int32_t>& order = tree_.order_;
  const size_t to = tail_.fetch_add(own.held_leaves, std::memory_order_relaxed);
  // A node becomes a leaf at most once, so the leaves fit; the check costs little.
  if (to + own.held_leaves > order.size()) {
    faulty_.store(true, std::memory_order_relaxed);
  } else {
    std::copy_n(own.new_leaves.begin(), own.held_leaves,
                order.begin() + static_cast<std::ptrdiff_t>(to));
  }
  own.held_leaves = 0;
}

void Tree::Rounds::apply(Own& own) {
  Held& held = own.held;
  if (held.count == 0) return;
  const int32_t p = held.parent;
  others_of(p).fetch_xor(held.leaves, std::memory_order_relaxed);
  size_of(p).fetch_add(held.size, std::memory_order_relaxed);
  const uint32_t before = degree_of(p).fetch_sub(held.count, std::memory_order_relaxed);
  // A tree's node keeps its edge to its parent until it goes itself, and the root keeps
  // every edge to a child until that child goes, so a leaf loses none. (A degree above 2n is
  // one that has gone below zero.)
  if (before < held.count + (p == 1 ? 0u : 1u) || before > 2 * uint64_t{n_}) {
    faulty_.store(true, std::memory_order_relaxed);
  } else if (before == held.count + 1 && p != 1) {
    // The last of its children gone: a leaf for the next round.
    hold_leaf(own, p);
  }
  held = Held{};
}

void Tree::Rounds::remove_slice(size_t s, Own& own) {
  const Table<int32_t>& order = tree_.order_;
  const auto [first, last] = slice_bounds(count_, s, threads_, begin_);
  for (size_t i = first; i < last; ++i) {
    // The atomic operations wait for one another, so what they touch is requested ahead: a
    // leaf's links and size 2 * kAhead leaves on, its parent's kAhead on.
    if (i + 2 * kAhead < last) {
      const auto ahead = idx(order[i + 2 * kAhead]);
      __builtin_prefetch(&tree_.links_[ahead]);
      __builtin_prefetch(&tree_.w[ahead]);
    }
    if (i + kAhead < last) {
      const int32_t up = others_of(order[i + kAhead]).load(std::memory_order_relaxed);
      if (up >= 1 && static_cast<uint32_t>(up) <= n_) {
        __builtin_prefetch(&tree_.links_[idx(up)]);
        __builtin_prefetch(&tree_.w[idx(up)]);
      }
    }
    const int32_t leaf = order[i];
    const int32_t p = others_of(leaf).load(std::memory_order_relaxed);
    if (p < 1 || static_cast<uint32_t>(p) > n_) {  // only where some leaf went wrong
      faulty_.store(true, std::memory_order_relaxed);
      continue;
    }
    // Marked removed, for the pieces the rounds may cut what they leave into.
    degree_of(leaf).store(kTaken, std::memory_order_relaxed);
    if (p != own.held.parent) {
      apply(own);
      own.held.parent = p;
    }
    own.held.leaves ^= leaf;
    own.held.size += size_of(leaf).load(std::memory_order_relaxed);
    ++own.held.count;
  }
  apply(own);
}

void Tree::Rounds::remove_slice_in_pieces(size_t s, Own& own) {
  Table<int32_t>& order = tree_.order_;
  const auto links_of = [this](int32_t x) {
    return std::atomic_ref<Links>(tree_.links_[idx(x)]);
  };
  const auto [first, last] = slice_bounds(count_, s, threads_, begin_);
  for (size_t i = first; i < last; ++i) {
    if (i + 2 * kAhead < last) __builtin_prefetch(&tree_.links_[idx(order[i + 2 * kAhead])]);
    if (i + kAhead < last) {
      const int32_t up = links_of(order[i + kAhead]).load(std::memory_order_relaxed).others;
      if (up >= 1 && static_cast<uint32_t>(up) <= n_) __builtin_prefetch(&tree_.links_[idx(up)]);
    }
    const int32_t leaf = order[i];
    // Taken, unless its last neighbour went into it: then it stays, its piece's last.
    Links own_links = links_of(leaf).load(std::memory_order_relaxed);
    bool taken = false;
    while (own_links.degree == 1 && !taken) {
      taken = links_of(leaf).compare_exchange_weak(own_links, Links{kTaken, own_links.others},
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_relaxed);
    }
    if (!taken) {
      if (own_links.degree != 0) faulty_.store(true, std::memory_order_relaxed);
      order[i] = 0;
      continue;
    }
    const int32_t p = own_links.others;
    if (p < 1 || static_cast<uint32_t>(p) > n_) {
      faulty_.store(true, std::memory_order_relaxed);
      continue;
    }
    Links up = links_of(p).load(std::memory_order_relaxed);
    Links next{};
    bool stays = false;
    for (bool done = false; !done && !stays;) {
      if (up.degree == kTaken) {
        // Each the other's last neighbour: the one of lower id stays.
        stays = leaf < p;
        next = Links{0, up.others ^ leaf};
      } else if (up.degree == 0 || up.degree > 2 * uint64_t{n_}) {
        faulty_.store(true, std::memory_order_relaxed);
        break;
      } else {
        next = Links{up.degree - 1, up.others ^ leaf};
      }
      if (!stays) {
        done = links_of(p).compare_exchange_weak(up, next, std::memory_order_acq_rel,
                                               std::memory_order_relaxed);
      }
    }
    if (stays) {
      order[i] = 0;  // the other leaf, removed, leaves these links without neighbours
    } else if (next.degree == 1 && p != 1) {
      hold_leaf(own, p);
    }
  }
}

void Tree::Rounds::list_leaves(size_t k) {
  // No thread writes the links yet.
  const auto [first, last] = slice_bounds(n_, k, threads_, 1);
  size_t at = first_slot_ + at_[k];
  for (size_t x = first; x < last; ++x) {
    if (x != 1 && tree_.links_[x].degree == 1) tree_.order_[at++] = static_cast<int32_t>(x);
  }
  assert(at == first_slot_ + at_[k + 1]);
}

void Tree::Rounds::work() {
  // The first round's leaves go to order_, each slice of the nodes' whole by one thread.
  for (size_t k; (k = next_.fetch_add(1, std::memory_order_relaxed)) < threads_;) {
    list_leaves(k);
  }
  step_.arrive_and_wait();
  Own own;
  while (!done_) {
    for (size_t s; (s = next_.fetch_add(1, std::memory_order_relaxed)) < threads_;) {
      if (in_pieces_) {
        remove_slice_in_pieces(s, own);
      } else {
        remove_slice(s, own);
      }
    }
    write_out(own);
    step_.arrive_and_wait();  // the next round planned
  }
}

bool Tree::peel_in_rounds(const List<size_t>& leaves_before, bool in_pieces, size_t& slots,
                          List<int32_t>& pending) {
  const size_t least = std::max<size_t>(settings_.peel_round_least, 1);
  // Every round but the last run has `least` leaves or more, each listed once.
  rounds_.reserve(rounds_.size() + idx(n_) / least + 2);
  Rounds rounds(*this, leaves_before, least, slots, in_pieces);
  // A thread that cannot be had leaves its slices to the others, as any thread takes any.
  run_together(pool_, leaves_before.size() - 1, [&rounds] { rounds.work(); },
               [&rounds] { rounds.drop_out(); });
  if (rounds.faulty()) return false;
  const size_t begin = rounds.begin();
  slots = begin;
  pending.assign(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                 order_.begin() + static_cast<std::ptrdiff_t>(begin + rounds.count()));
  return true;
}

}  // namespace pathclear
