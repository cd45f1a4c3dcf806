#include "store.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace pathclear {

namespace {
size_t idx(int32_t i) { return static_cast<size_t>(i); }
size_t block_start(int32_t head) { return 2 * (idx(head) - 1); }
}  // namespace

Store::Store(int32_t size, const std::vector<int32_t>& heads) : size_(size), heads_(heads) {
  assert(size >= 1 && !heads.empty() && heads.front() == 1);
  nodes_.assign(2 * idx(size), Node{0, 0});
  for (size_t k = 0; k < heads.size(); ++k) {
    const int32_t end = k + 1 < heads.size() ? heads[k + 1] : size + 1;
    assert(heads[k] < end && end <= size + 1);
    nodes_[block_start(heads[k])].sg = end - heads[k];
  }
}

int32_t Store::head_of(int32_t p) const {
  assert(p >= 1 && p <= size_);
  return *(std::upper_bound(heads_.begin(), heads_.end(), p) - 1);
}

void Store::go(int32_t head, int32_t ql, int32_t qr, int32_t val) {
  if (ql > qr || val <= 0) return;  // marks are never below 0, so such a raise is a no-op
  assert(head_of(ql) == head);
  Node* block = &nodes_[block_start(head)];
  const int32_t length = block[0].sg;
  assert(head <= ql && qr < head + length);
  if (length <= kPlainRun) {
    for (size_t i = idx(ql - head); i <= idx(qr - head); ++i) {
      block[1 + i].sg = std::max(block[1 + i].sg, val);
    }
    return;
  }
  // Leaves are numbered within the block: leaf of p is length + (p - head).
  size_t lo = idx(length) + idx(ql - head);
  size_t hi = idx(length) + idx(qr - head) + 1;
  // The left end, as a point: climb while the ancestors hold less. Every ancestor of a node
  // holds at least what the node holds, so the climb can stop at the first that has val.
  for (size_t i = lo; i >= 1 && block[i].sg < val; i >>= 1) block[i].sg = val;
  // The whole range, on the nodes that tile it.
  for (; lo < hi; lo >>= 1, hi >>= 1) {
    if (lo & 1) {
      block[lo].fl = std::max(block[lo].fl, val);
      ++lo;
    }
    if (hi & 1) {
      --hi;
      block[hi].fl = std::max(block[hi].fl, val);
    }
  }
}

int32_t Store::plain_most(const Node* block, size_t first, size_t last, int32_t enough) const {
  int32_t best = 0;
  for (size_t i = first; i <= last && best < enough; ++i) best = std::max(best, block[1 + i].sg);
  return best;
}

int32_t Store::covering(const Node* block, size_t leaf, int32_t enough) const {
  int32_t best = 0;
  for (size_t i = leaf; i >= 1 && best < enough; i >>= 1) best = std::max(best, block[i].fl);
  return best;
}

int32_t Store::starting(const Node* block, size_t lo, size_t hi, int32_t enough) const {
  int32_t best = 0;
  for (; lo < hi && best < enough; lo >>= 1, hi >>= 1) {
    if (lo & 1) best = std::max(best, block[lo++].sg);
    if (hi & 1) best = std::max(best, block[--hi].sg);
  }
  return best;
}

void Store::go(int32_t ql, int32_t qr, int32_t val) {
  assert(ql >= 1 && qr <= size_);
  // One run at a time.
  while (ql <= qr) {
    const int32_t head = head_of(ql);
    const int32_t last = std::min(qr, head + nodes_[block_start(head)].sg - 1);
    go(head, ql, last, val);
    ql = last + 1;
  }
}

int32_t Store::get(int32_t ql, int32_t qr) const {
  assert(ql >= 1 && qr <= size_);
  int32_t best = 0;
  // One run at a time.
  while (ql <= qr) {
    const int32_t head = head_of(ql);
    const int32_t last = std::min(qr, head + nodes_[block_start(head)].sg - 1);
    best = std::max(best, most(head, ql, last, std::numeric_limits<int32_t>::max()));
    ql = last + 1;
  }
  return best;
}

bool Store::reaches(int32_t head, int32_t ql, int32_t qr, int32_t t) const {
  assert(t >= 1 && ql <= qr && head_of(ql) == head);
  return most(head, ql, qr, t) >= t;
}

int32_t Store::most(int32_t head, int32_t ql, int32_t qr, int32_t enough) const {
  const Node* block = &nodes_[block_start(head)];
  const int32_t length = block[0].sg;
  assert(head <= ql && qr < head + length);
  if (length <= kPlainRun) return plain_most(block, idx(ql - head), idx(qr - head), enough);
  const size_t lo = idx(length) + idx(ql - head);
  const size_t hi = idx(length) + idx(qr - head) + 1;
  // A raise meets ql..qr when it begins inside the range or covers ql from the left; the
  // second cannot happen at the head of a run, as no raise starts before it.
  const int32_t inside = starting(block, lo, hi, enough);
  if (inside >= enough || ql == head) return inside;
  return std::max(inside, covering(block, lo, enough));
}

}  // namespace pathclear
