// The mark store: one mark per position 1..size, raised by range and read by range maximum.
#ifndef PATHCLEAR_STORE_H_
#define PATHCLEAR_STORE_H_

#include <cstdint>
#include <vector>

namespace pathclear {

// A range tree with two children per inner node over positions 1..size.
//
// Invariants (for every node n covering lo..hi):
//  * sg[n] is the largest mark of any position in lo..hi, counting every raise that has
//    reached n or one of its descendants, and never decreases;
//  * sg[n] >= fl[n] >= 0, and every position in lo..hi is at least fl[n] once the raises
//    pending at n and above it are handed down;
//  * a raise of ql..qr to val lifts every position in ql..qr to at least val: the nodes
//    inside the range keep it as a pending value, and `up` hands it on to both children
//    before any operation passes below that node.
// Marks start at 0; a raise to a value of 0 or less changes nothing.
class Store {
 public:
  // Requires size >= 1. Afterwards every position 1..size has mark 0.
  explicit Store(int32_t size);

  int32_t size() const { return size_; }  // the number of positions

  // Raises every position in ql..qr to at least val. Requires 1 <= ql and qr <= size;
  // an empty range (ql > qr) changes nothing.
  void go(int32_t ql, int32_t qr, int32_t val);

  // Returns the largest mark in ql..qr; 0 for an empty range. Requires 1 <= ql and qr <= size.
  int32_t get(int32_t ql, int32_t qr);

 private:
  void up(int32_t n, int32_t lo, int32_t hi);  // hands the pending raise of node n to its children
  void go(int32_t n, int32_t lo, int32_t hi, int32_t ql, int32_t qr, int32_t val);
  int32_t get(int32_t n, int32_t lo, int32_t hi, int32_t ql, int32_t qr);

  int32_t size_;                // positions covered, 1..size_
  std::vector<int32_t> sg;      // per node: the largest mark at or below it
  std::vector<int32_t> fl;      // per node: a raise not yet handed to its children (0: none)
};

}  // namespace pathclear

#endif  // PATHCLEAR_STORE_H_
