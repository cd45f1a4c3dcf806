// The mark store: one mark per position 1..size, raised by range and read by range maximum.
#ifndef PATHCLEAR_STORE_H_
#define PATHCLEAR_STORE_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/common.h"
#include "engine/table.h"
#include "engine/thread_pool.h"

namespace pathclear {

// Marks over positions 1..size, cut into chains of consecutive positions (those of a tree
// layout); every raise and every read stays within one chain.
//
// Each chain has a header of two cells at cells_[2 * (head - 1)]: its length, then, for a
// long chain, where its tree begins in fans_. A chain of at most plain_chain() positions
// has no tree: the mark of position p is kept as it is, in
// cells_[2 * (head - 1) + 1 + (p - head)], and an operation simply goes over its range. A
// longer chain has a tree of fan-out kFan whose nodes are Fans of kFan entries of each kind,
// one cache line in all: level 0 has one entry per position of the chain, each level above
// has one entry per fan of the level below, and the top level is a single fan. A chain's
// levels lie one after the other in fans_, level 0 first; a level of m entries takes
// ceil(m / kFan) fans.
//
// A raise of ql..qr and a read of rl..rr meet exactly when the left end of one lies inside
// the other, so every raise is kept twice, over the same fans:
//  * `sg` keeps each raise as a point at its left end ql: an entry holds the largest value
//    of a raise whose left end lies under it. A read takes the maximum over rl..rr.
//  * `fl` keeps each raise over the entries that tile ql..qr exactly: an entry holds the
//    largest value of a raise that covers it whole. A read collects it on the way from the
//    entry of rl up to the top; a read from the head of a chain can skip that, as no raise
//    starts before the head.
// Invariants: an sg entry is at least every sg entry of the fan below it; no entry is ever
// lowered; the mark of position p is the largest value of a raise whose range holds p (0 if
// none). Raises and reads commute and nothing is ever handed down, so an operation touches
// at most two fans per level.
class Store {
 public:
  // Entries per fan of a chain's tree: eight 32-bit entries of each kind fill a cache line.
  static constexpr int32_t kFan = 8;

  // Requires size >= 1 and `heads` to list the first position of every chain in increasing
  // order, starting with 1; a chain ends where the next begins, the last at size. Chains of at
  // most `plain_chain` positions keep plain marks, as scanning a few of them is cheaper than
  // climbing a tree (SweepGates::plain_chain). Afterwards every position has mark 0. The
  // marks' memory is first written in `slices` (>= 1) slices side by side, on threads of
  // `pool` (see run_tasks()).
  Store(int32_t size, std::span<const int32_t> heads,
        int32_t plain_chain = SweepGates{}.plain_chain, size_t slices = 1,
        ThreadPool* pool = nullptr);

  // The bytes a store made with these arguments takes, as the constructor requires them:
  // two cells a position, the heads, and the fans of the long chains' trees.
  static size_t bytes_for(int32_t size, std::span<const int32_t> heads,
                          int32_t plain_chain = SweepGates{}.plain_chain);

  // A store that is one chain over positions 1..size.
  explicit Store(int32_t size, int32_t plain_chain = SweepGates{}.plain_chain)
      : Store(size, kOneChain, plain_chain) {}

  static constexpr int32_t kOneChain[] = {1};  // the heads of a store of one chain

  // Chains of at most this many positions keep plain marks.
  int32_t plain_chain() const { return plain_chain_; }

  // The bytes of one fan of a long chain's tree: kFan entries of each kind.
  static constexpr size_t fan_bytes() { return sizeof(Fan); }

  // Raises every position in ql..qr to at least val. Requires 1 <= ql and qr <= size; an
  // empty range (ql > qr) and a value of 0 or less change nothing.
  void go(int32_t ql, int32_t qr, int32_t val);

  // Returns the largest mark in ql..qr; 0 for an empty range. Requires 1 <= ql, qr <= size.
  int32_t get(int32_t ql, int32_t qr) const;

  // The raise of go(ql, qr, val) for a caller that knows the range lies in one chain, and
  // `head`, that chain's first position: finds the chain without a search.
  void go(int32_t head, int32_t ql, int32_t qr, int32_t val);

  // True when some mark in ql..qr is at least t, where `head` is the first position of the
  // chain that holds ql..qr; stops at the first entry that shows it (a short range of plain
  // marks is read whole, which costs less than a branch per mark). Requires t >= 1 and
  // ql <= qr.
  bool reaches(int32_t head, int32_t ql, int32_t qr, int32_t t) const;

  // The mark of position p, where `head` is the first position of the chain that holds p.
  // Requires 1 <= p <= size.
  int32_t mark(int32_t head, int32_t p) const {
    return most(head, p, p, std::numeric_limits<int32_t>::max());
  }

  // Starts loading what an operation on ql..qr, a range within the chain that begins at
  // `head`, reads first: the chain's header, and for a long chain the fans of both ends on
  // the tree's bottom level. Changes nothing. Always inlined: a call to it has no effect a
  // compiler must keep, and g++ drops such a call as dead before it would inline it.
  [[gnu::always_inline]] void prefetch(int32_t head, int32_t ql, int32_t qr) const {
    const size_t h = 2 * (static_cast<size_t>(head) - 1);
    // A range that ends more than plain_chain_ positions past the head lies in a long chain,
    // whose header is then worth waiting for; for any other only the header is started.
    if (qr - head < plain_chain_) {
      __builtin_prefetch(&cells_[h]);
      return;
    }
    const Fan* tree = &fans_[static_cast<size_t>(cells_[h + 1])];
    __builtin_prefetch(&tree[(ql - head) / kFan]);
    __builtin_prefetch(&tree[(qr - head) / kFan]);
    // On a chain long enough for the level above to miss the caches as well, that too.
    const int32_t length = cells_[h];
    if (length > kFan * kFan * kFan * kFan) {
      const Fan* above = tree + (length + kFan - 1) / kFan;
      __builtin_prefetch(&above[(ql - head) / (kFan * kFan)]);
      __builtin_prefetch(&above[(qr - head) / (kFan * kFan)]);
    }
  }

  // The first position of the chain that holds position p (1 <= p <= size).
  int32_t head_of(int32_t p) const;

  // Hands marks on from part to part of a sweep cut by time. For each p in first..last:
  // sets the mark of p to carried[p - first], and carried[p - first] to the larger of that
  // and p's mark before. Requires 1 <= first <= last <= size and, where first or last + 1
  // lies inside a long chain, that it lies a multiple of kFan positions past the chain's head
  // (see carry_bound()), so that calls over disjoint ranges may run side by side on one
  // store. Reads of the marks are wrong until settle() has run; carry() over other ranges
  // may run before that.
  void carry(int32_t first, int32_t last, int32_t* carried);

  // After carry() has gone over every position: makes the store whole again, the mark of
  // each position the one carry() set. Costs one scan of the long chains' upper levels.
  void settle();

  // The least position at or after p (1 <= p <= size + 1) at which a range of carry() may
  // begin: p itself, unless p lies inside a long chain off a multiple of kFan past its head.
  int32_t carry_bound(int32_t p) const;

 private:
  // kFan entries of one level of a chain's tree, for both kinds of marks; the two halves sit
  // in one aligned cache line, as a read of one often needs the other too.
  struct alignas(64) Fan {
    int32_t sg[kFan];  // largest raise value whose left end lies under each entry
    int32_t fl[kFan];  // largest raise value covering each entry whole
  };

  // Largest mark in ql..qr, a range within the chain that begins at `head`, stopping once
  // `enough` is reached.
  int32_t most(int32_t head, int32_t ql, int32_t qr, int32_t enough) const;
  // The raise and the maximum of go() and most() on a long chain, whose tree of `length`
  // positions starts at fans_[first], over entries lo..hi - 1 of its bottom level
  // (0 <= lo < hi <= length). Kept out of line, so that the common short chains take a few
  // instructions and save no registers.
  [[gnu::noinline]] void raise_tree(size_t first, uint32_t length, uint32_t lo, uint32_t hi,
                                    int32_t val);
  [[gnu::noinline]] int32_t tree_most(size_t first, uint32_t length, uint32_t lo, uint32_t hi,
                                      int32_t enough) const;
  // Largest value of a raise whose left end lies in entries lo..hi - 1 of level 0 of that
  // tree, stopping once `enough` is reached. Requires lo < hi <= length.
  int32_t starting(size_t first, uint32_t length, uint32_t lo, uint32_t hi, int32_t enough) const;
  // Largest value of a raise covering entry e of level 0 of that tree, stopping once
  // `enough` is reached.
  int32_t covering(size_t first, uint32_t length, uint32_t e, int32_t enough) const;
  // Positions covered, 1..positions().
  int32_t positions() const { return static_cast<int32_t>(cells_.size() / 2); }

  int32_t plain_chain_;         // chains of at most this many positions have no tree
  Table<int32_t> heads_;        // first position of each chain, increasing
  Table<int32_t> cells_;        // chain headers and plain marks, two cells per position
  Table<Fan> fans_;             // the trees of the long chains, one after the other
};

}  // namespace pathclear

#endif  // PATHCLEAR_STORE_H_
