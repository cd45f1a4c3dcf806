// The mark store: one mark per position 1..size, raised by range and read by range maximum.
#ifndef PATHCLEAR_STORE_H_
#define PATHCLEAR_STORE_H_

#include <cstdint>
#include <vector>

namespace pathclear {

// Marks over positions 1..size. A raise of ql..qr and a read of rl..rr meet exactly when
// the left end of one lies inside the other, so every raise is kept twice, in two trees
// laid out bottom-up over the same node numbers (node i has children 2i and 2i + 1, and
// position p is the leaf size + p - 1):
//  * `sg` keeps each raise as a point at its left end ql: sg[i] is the largest value of a
//    raise whose left end lies under node i. A read takes the maximum over rl..rr.
//  * `fl` keeps each raise over the nodes that tile ql..qr exactly: fl[i] is the largest
//    value of a raise that covers node i whole. A read collects it on the way from leaf rl
//    up to the root.
// Invariants: sg[i >> 1] >= sg[i] for every node i >= 2; no entry is ever lowered; the
// mark of position p is the largest value of a raise whose range holds p (0 if none).
// Raises and reads commute and nothing is ever handed down, so an operation touches only
// the O(log size) nodes on its boundaries.
class Store {
 public:
  // Requires size >= 1. Afterwards every position 1..size has mark 0.
  explicit Store(int32_t size);

  int32_t size() const { return size_; }  // the number of positions

  // Raises every position in ql..qr to at least val. Requires 1 <= ql and qr <= size;
  // an empty range (ql > qr) and a value of 0 or less change nothing.
  void go(int32_t ql, int32_t qr, int32_t val);

  // Returns the largest mark in ql..qr; 0 for an empty range. Requires 1 <= ql and qr <= size.
  int32_t get(int32_t ql, int32_t qr) const;

  // True when some mark in ql..qr is at least t; stops at the first node that shows it.
  // Requires 1 <= ql and qr <= size; false for an empty range when t > 0.
  bool reaches(int32_t ql, int32_t qr, int32_t t) const;

  // Like reaches(), but counts only the raises whose left end lies in ql..qr: for a caller
  // that knows no raise starting before ql has covered ql, which then gives the same answer
  // with less work.
  bool reaches_from(int32_t ql, int32_t qr, int32_t t) const;

 private:
  // One node of both trees, side by side so that a read finds both in one cache line.
  struct Node {
    int32_t sg;  // largest raise value whose left end lies under this node
    int32_t fl;  // largest raise value covering this node whole
  };

  // Largest value of a raise covering ql from the left, stopping once `enough` is reached.
  int32_t covering(int32_t ql, int32_t enough) const;
  // Largest value of a raise whose left end lies in ql..qr, stopping once `enough` is reached.
  int32_t starting(int32_t ql, int32_t qr, int32_t enough) const;

  int32_t size_;             // positions covered, 1..size_
  std::vector<Node> nodes_;  // node i at nodes_[i], 1 <= i < 2 * size_
};

}  // namespace pathclear

#endif  // PATHCLEAR_STORE_H_
