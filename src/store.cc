#include "store.h"

#include <algorithm>
#include <cassert>

namespace pathclear {

Store::Store(int32_t size) : size_(size) {
  assert(size >= 1);
  // Node numbers of a halving tree over `size` leaves stay below 4 * size.
  sg.assign(4 * static_cast<size_t>(size), 0);
  fl.assign(4 * static_cast<size_t>(size), 0);
}

void Store::up(int32_t n, int32_t lo, int32_t hi) {
  if (lo == hi || fl[n] == 0) return;
  for (int32_t c : {2 * n, 2 * n + 1}) {
    sg[c] = std::max(sg[c], fl[n]);
    fl[c] = std::max(fl[c], fl[n]);
  }
  fl[n] = 0;
}

void Store::go(int32_t ql, int32_t qr, int32_t val) {
  assert(ql >= 1 && qr <= size_);
  if (ql > qr || val <= 0) return;  // marks are never below 0, so such a raise is a no-op
  go(1, 1, size_, ql, qr, val);
}

void Store::go(int32_t n, int32_t lo, int32_t hi, int32_t ql, int32_t qr, int32_t val) {
  if (hi < ql || lo > qr) return;
  up(n, lo, hi);
  if (ql <= lo && hi <= qr) {
    // The whole node is raised: keep the value here and hand it down only when an
    // operation later needs a part of this node.
    sg[n] = std::max(sg[n], val);
    fl[n] = std::max(fl[n], val);
    return;
  }
  const int32_t mid = lo + (hi - lo) / 2;
  go(2 * n, lo, mid, ql, qr, val);
  go(2 * n + 1, mid + 1, hi, ql, qr, val);
  sg[n] = std::max({sg[n], sg[2 * n], sg[2 * n + 1]});
}

int32_t Store::get(int32_t ql, int32_t qr) {
  assert(ql >= 1 && qr <= size_);
  if (ql > qr) return 0;
  return get(1, 1, size_, ql, qr);
}

int32_t Store::get(int32_t n, int32_t lo, int32_t hi, int32_t ql, int32_t qr) {
  if (hi < ql || lo > qr) return 0;
  up(n, lo, hi);
  if (ql <= lo && hi <= qr) return sg[n];
  const int32_t mid = lo + (hi - lo) / 2;
  const int32_t right = get(2 * n + 1, mid + 1, hi, ql, qr);
  return std::max(right, get(2 * n, lo, mid, ql, qr));
}

}  // namespace pathclear
