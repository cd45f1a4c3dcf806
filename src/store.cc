#include "store.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace pathclear {

Store::Store(int32_t size) : size_(size) {
  assert(size >= 1);
  nodes_.assign(2 * static_cast<size_t>(size), Node{0, 0});
}

void Store::go(int32_t ql, int32_t qr, int32_t val) {
  assert(ql >= 1 && qr <= size_);
  if (ql > qr || val <= 0) return;  // marks are never below 0, so such a raise is a no-op
  // The left end, as a point: climb while the ancestors hold less. Every ancestor of a node
  // holds at least what the node holds, so the climb can stop at the first that has val.
  for (size_t i = static_cast<size_t>(size_) + static_cast<size_t>(ql) - 1;
       i >= 1 && nodes_[i].sg < val; i >>= 1) {
    nodes_[i].sg = val;
  }
  // The whole range, on the nodes that tile it.
  size_t lo = static_cast<size_t>(size_) + static_cast<size_t>(ql) - 1;
  size_t hi = static_cast<size_t>(size_) + static_cast<size_t>(qr);
  for (; lo < hi; lo >>= 1, hi >>= 1) {
    if (lo & 1) {
      nodes_[lo].fl = std::max(nodes_[lo].fl, val);
      ++lo;
    }
    if (hi & 1) {
      --hi;
      nodes_[hi].fl = std::max(nodes_[hi].fl, val);
    }
  }
}

int32_t Store::covering(int32_t ql, int32_t enough) const {
  int32_t best = 0;
  for (size_t i = static_cast<size_t>(size_) + static_cast<size_t>(ql) - 1; i >= 1; i >>= 1) {
    best = std::max(best, nodes_[i].fl);
    if (best >= enough) break;
  }
  return best;
}

int32_t Store::starting(int32_t ql, int32_t qr, int32_t enough) const {
  int32_t best = 0;
  size_t lo = static_cast<size_t>(size_) + static_cast<size_t>(ql) - 1;
  size_t hi = static_cast<size_t>(size_) + static_cast<size_t>(qr);
  for (; lo < hi && best < enough; lo >>= 1, hi >>= 1) {
    if (lo & 1) best = std::max(best, nodes_[lo++].sg);
    if (hi & 1) best = std::max(best, nodes_[--hi].sg);
  }
  return best;
}

int32_t Store::get(int32_t ql, int32_t qr) const {
  assert(ql >= 1 && qr <= size_);
  if (ql > qr) return 0;
  constexpr int32_t kAll = std::numeric_limits<int32_t>::max();
  return std::max(covering(ql, kAll), starting(ql, qr, kAll));
}

bool Store::reaches(int32_t ql, int32_t qr, int32_t t) const {
  assert(ql >= 1 && qr <= size_);
  if (ql > qr) return t <= 0;
  // A raise meets ql..qr when it covers ql or begins inside the range.
  return covering(ql, t) >= t || starting(ql, qr, t) >= t;
}

bool Store::reaches_from(int32_t ql, int32_t qr, int32_t t) const {
  assert(ql >= 1 && qr <= size_);
  if (ql > qr) return t <= 0;
  return starting(ql, qr, t) >= t;
}

}  // namespace pathclear
