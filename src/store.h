// The mark store: one mark per position 1..size, raised by range and read by range maximum.
#ifndef PATHCLEAR_STORE_H_
#define PATHCLEAR_STORE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pathclear {

// Marks over positions 1..size, cut into runs of consecutive positions (the chains of a
// tree layout); every raise and every read stays within one run. Each run has a small tree
// of its own, laid out bottom-up in a block of 2 * length nodes that starts at node
// 2 * (head - 1): block node i (1 <= i < 2 * length) has children 2i and 2i + 1, position p
// is block node length + (p - head), and block node 0 holds the run's length. A short run
// thus lives in a cache line or two. A run of at most kPlainRun positions has no tree at
// all: the mark of position p is kept as it is, in the sg of block node 1 + (p - head), and
// an operation simply goes over its range.
//
// A raise of ql..qr and a read of rl..rr meet exactly when the left end of one lies inside
// the other, so every raise is kept twice, over the same nodes:
//  * `sg` keeps each raise as a point at its left end ql: sg[i] is the largest value of a
//    raise whose left end lies under node i. A read takes the maximum over rl..rr.
//  * `fl` keeps each raise over the nodes that tile ql..qr exactly: fl[i] is the largest
//    value of a raise that covers node i whole. A read collects it on the way from the leaf
//    of rl up to the run's root; a read from the head of a run can skip that, as no raise
//    starts before the head.
// Invariants: within a block, sg[i >> 1] >= sg[i] for every node i >= 2; no entry is ever
// lowered; the mark of position p is the largest value of a raise whose range holds p (0 if
// none). Raises and reads commute and nothing is ever handed down, so an operation touches
// only the O(log length) nodes on its boundaries.
class Store {
 public:
  // Requires size >= 1 and `heads` to list the first position of every run in increasing
  // order, starting with 1; a run ends where the next begins, the last at size. Afterwards
  // every position has mark 0.
  Store(int32_t size, const std::vector<int32_t>& heads);

  // A store that is one run over positions 1..size.
  explicit Store(int32_t size) : Store(size, {1}) {}

  // Raises every position in ql..qr to at least val. Requires 1 <= ql and qr <= size; an
  // empty range (ql > qr) and a value of 0 or less change nothing.
  void go(int32_t ql, int32_t qr, int32_t val);

  // Returns the largest mark in ql..qr; 0 for an empty range. Requires 1 <= ql, qr <= size.
  int32_t get(int32_t ql, int32_t qr) const;

  // The raise of go(ql, qr, val) for a caller that knows the range lies in one run, and
  // `head`, that run's first position: finds the run without a search.
  void go(int32_t head, int32_t ql, int32_t qr, int32_t val);

  // True when some mark in ql..qr is at least t, where `head` is the first position of the
  // run that holds ql..qr; stops at the first node that shows it. Requires t >= 1 and
  // ql <= qr.
  bool reaches(int32_t head, int32_t ql, int32_t qr, int32_t t) const;

  // Starts loading the start of the block of the run that begins at `head`, which every
  // operation on that run reads first; changes nothing.
  void prefetch(int32_t head) const {
    __builtin_prefetch(&nodes_[2 * (static_cast<size_t>(head) - 1)]);
  }

  // The first position of the run that holds position p (1 <= p <= size).
  int32_t head_of(int32_t p) const;

 private:
  // One node of both trees, side by side so that a read finds both in one cache line.
  struct Node {
    int32_t sg;  // largest raise value whose left end lies under this node
    int32_t fl;  // largest raise value covering this node whole
  };

  // Runs of at most this many positions keep plain marks: scanning a few of them is cheaper
  // than climbing a tree.
  static constexpr int32_t kPlainRun = 16;

  // Largest mark in ql..qr, a range within the run that begins at `head`, stopping once
  // `enough` is reached.
  int32_t most(int32_t head, int32_t ql, int32_t qr, int32_t enough) const;
  // Largest plain mark of positions head + first .. head + last of the block at `block`,
  // stopping once `enough` is reached.
  int32_t plain_most(const Node* block, size_t first, size_t last, int32_t enough) const;
  // Largest value of a raise covering leaf `leaf` of the block at `block`, stopping once
  // `enough` is reached.
  int32_t covering(const Node* block, size_t leaf, int32_t enough) const;
  // Largest value of a raise whose left end lies in leaves lo..hi - 1 of the block at
  // `block`, stopping once `enough` is reached.
  int32_t starting(const Node* block, size_t lo, size_t hi, int32_t enough) const;

  int32_t size_;               // positions covered, 1..size_
  std::vector<int32_t> heads_; // first position of each run, increasing
  std::vector<Node> nodes_;    // the blocks of all runs, one after the other
};

}  // namespace pathclear

#endif  // PATHCLEAR_STORE_H_
