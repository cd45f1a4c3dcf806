#include "engine/store.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "engine/tasks.h"

namespace pathclear {

namespace {
// Where the header of the chain that begins at `head` lies in cells_.
size_t header(int32_t head) { return 2 * (idx(head) - 1); }
constexpr int32_t kFan = Store::kFan;

// Fans that a level of m entries takes, which is also the entry count of the level above.
uint32_t fans_for(uint32_t m) { return (m + kFan - 1) / kFan; }

// Fans that the whole tree of a chain of `length` positions takes.
size_t tree_fans(int32_t length) {
  size_t total = 0;
  for (auto m = static_cast<uint32_t>(length);; m = fans_for(m)) {
    total += fans_for(m);
    if (m <= kFan) return total;
  }
}

// Ranges of plain marks up to this long are gone over in a fixed number of steps. On a
// bushy tree most ranges are that short, and their lengths vary from one to the next, so a
// loop would mispredict its exit about once a range; the fixed steps take no branch.
constexpr size_t kShortRange = 4;

// Four entries of a row, worked on at once (a 128-bit register on most machines).
using Quad = int32_t __attribute__((vector_size(16)));
constexpr int32_t kQuads = kFan / 4;

// Which of the four entries starting at row index 4q lie in first .. last - 1: all bits set
// in those lanes, none in the others.
Quad lanes_between(int32_t q, int32_t first, int32_t last) {
  const Quad at = Quad{0, 1, 2, 3} + 4 * q;
  return (at >= first) & (at < last);
}

Quad load(const int32_t* row, int32_t q) {
  Quad x;
  __builtin_memcpy(&x, row + 4 * q, sizeof x);
  return x;
}

// The lane-wise maximum of `best` and row[first .. last - 1] (0 elsewhere), a quad at a time,
// without a branch per entry.
Quad fold_row(Quad best, const int32_t* row, int32_t first, int32_t last) {
  for (int32_t q = 0; q < kQuads; ++q) {
    const Quad x = load(row, q) & lanes_between(q, first, last);
    const Quad larger = x > best;
    best = (x & larger) | (best & ~larger);
  }
  return best;
}

// The largest of the four lanes.
int32_t largest(Quad best) {
  return std::max(std::max(best[0], best[1]), std::max(best[2], best[3]));
}

// Raises row[first .. last - 1] to at least val, in the same way.
void row_raise(int32_t* row, int32_t first, int32_t last, int32_t val) {
  const Quad lifted = {val, val, val, val};
  for (int32_t q = 0; q < kQuads; ++q) {
    const Quad x = load(row, q);
    const Quad lift = lanes_between(q, first, last) & (x < lifted);
    const Quad y = (lifted & lift) | (x & ~lift);
    __builtin_memcpy(row + 4 * q, &y, sizeof y);
  }
}
}  // namespace

Store::Store(int32_t size, std::span<const int32_t> heads, int32_t plain_chain, size_t slices,
             ThreadPool* pool)
    : plain_chain_(plain_chain), heads_(heads.begin(), heads.end()) {
  assert(size >= 1 && !heads.empty() && heads.front() == 1);
  // On one thread, the marks are left to the system's zero pages: the cells of a long chain
  // past its header are never written, nor are the fans no raise reaches. Several threads
  // write them all first, side by side, which is quicker than the sweep's first touches.
  const bool lazy = slices <= 1;
  if (lazy) {
    zero_table(cells_, 2 * idx(size));
  } else {
    fill_table(cells_, 2 * idx(size), 0, slices, pool);
  }
  size_t fans = 0;
  for (size_t k = 0; k < heads.size(); ++k) {
    const int32_t end = k + 1 < heads.size() ? heads[k + 1] : size + 1;
    assert(heads[k] < end && end <= size + 1);
    const int32_t length = end - heads[k];
    cells_[header(heads[k])] = length;
    if (length > plain_chain_) {
      cells_[header(heads[k]) + 1] = static_cast<int32_t>(fans);
      fans += tree_fans(length);
    }
  }
  if (lazy) {
    zero_table(fans_, fans);
  } else {
    fill_table(fans_, fans, Fan{}, slices, pool);
  }
}

size_t Store::bytes_for(int32_t size, std::span<const int32_t> heads, int32_t plain_chain) {
  assert(size >= 1 && !heads.empty() && heads.front() == 1);
  size_t fans = 0;
  for (size_t k = 0; k < heads.size(); ++k) {
    const int32_t length = (k + 1 < heads.size() ? heads[k + 1] : size + 1) - heads[k];
    if (length > plain_chain) fans += tree_fans(length);
  }
  return 2 * sizeof(int32_t) * idx(size) + sizeof(int32_t) * heads.size() + sizeof(Fan) * fans;
}

int32_t Store::head_of(int32_t p) const {
  assert(p >= 1 && p <= positions());
  return *(std::upper_bound(heads_.begin(), heads_.end(), p) - 1);
}

void Store::go(int32_t head, int32_t ql, int32_t qr, int32_t val) {
  if (ql > qr || val <= 0) return;  // marks are never below 0, so such a raise is a no-op
  assert(head_of(ql) == head);
  const size_t h = header(head);
  const int32_t length = cells_[h];
  assert(head <= ql && qr < head + length);
  if (length > plain_chain_) {
    return raise_tree(idx(cells_[h + 1]), static_cast<uint32_t>(length),
                      static_cast<uint32_t>(ql - head), static_cast<uint32_t>(qr - head + 1), val);
  }
  const size_t first = h + 1 + idx(ql - head);
  const size_t last = h + 1 + idx(qr - head);
  if (last - first < kShortRange) {
    // Raising the last cell again instead of stopping leaves the result as it is.
    for (size_t k = 0; k < kShortRange; ++k) {
      int32_t& cell = cells_[std::min(first + k, last)];
      cell = std::max(cell, val);
    }
    return;
  }
  for (size_t i = first; i <= last; ++i) cells_[i] = std::max(cells_[i], val);
}

void Store::raise_tree(size_t first, uint32_t length, uint32_t lo, uint32_t hi, int32_t val) {
  Fan* const tree = &fans_[first];
  // The left end, as a point: climb while the entries above hold less. Every entry holds at
  // least what the fan below it holds, so the climb can stop at the first that has val.
  {
    Fan* level = tree;
    for (uint32_t m = length, e = lo;; e /= kFan) {
      int32_t& entry = level[e / kFan].sg[e % kFan];
      if (entry >= val) break;
      entry = val;
      if (m <= kFan) break;
      m = fans_for(m);
      level += m;
    }
  }
  // The whole range, on the entries that tile it: at each level the part of the range in
  // its first and last fan, while the fans wholly inside go on to the level above.
  Fan* level = tree;
  for (uint32_t m = length;;) {
    const uint32_t first_fan = lo / kFan;
    const uint32_t last_fan = (hi - 1) / kFan;
    const auto end = static_cast<int32_t>((hi - 1) % kFan + 1);
    if (first_fan == last_fan) {
      row_raise(level[first_fan].fl, static_cast<int32_t>(lo % kFan), end, val);
      return;
    }
    row_raise(level[first_fan].fl, static_cast<int32_t>(lo % kFan), kFan, val);
    row_raise(level[last_fan].fl, 0, end, val);
    lo = first_fan + 1;
    hi = last_fan;
    if (lo >= hi) return;
    m = fans_for(m);
    level += m;
  }
}

int32_t Store::covering(size_t first, uint32_t length, uint32_t e, int32_t enough) const {
  const Fan* level = &fans_[first];
  int32_t best = 0;
  for (uint32_t m = length;; e /= kFan) {
    best = std::max(best, level[e / kFan].fl[e % kFan]);
    if (best >= enough || m <= kFan) return best;
    m = fans_for(m);
    level += m;
  }
}

int32_t Store::starting(size_t first, uint32_t length, uint32_t lo, uint32_t hi,
                        int32_t enough) const {
  assert(lo < hi && hi <= length);
  const Fan* level = &fans_[first];
  // Both rows of a level go into one running maximum, whose lanes are combined once a level.
  Quad best = {0, 0, 0, 0};
  for (uint32_t m = length;;) {
    const uint32_t first_fan = lo / kFan;
    const uint32_t last_fan = (hi - 1) / kFan;
    const auto end = static_cast<int32_t>((hi - 1) % kFan + 1);
    if (first_fan == last_fan) {
      return largest(fold_row(best, level[first_fan].sg, static_cast<int32_t>(lo % kFan), end));
    }
    best = fold_row(best, level[first_fan].sg, static_cast<int32_t>(lo % kFan), kFan);
    best = fold_row(best, level[last_fan].sg, 0, end);
    lo = first_fan + 1;
    hi = last_fan;
    if (lo >= hi) return largest(best);
    if (const int32_t most = largest(best); most >= enough) return most;
    m = fans_for(m);
    level += m;
  }
}

void Store::go(int32_t ql, int32_t qr, int32_t val) {
  assert(ql >= 1 && qr <= positions());
  // One chain at a time.
  while (ql <= qr) {
    const int32_t head = head_of(ql);
    const int32_t last = std::min(qr, head + cells_[header(head)] - 1);
    go(head, ql, last, val);
    ql = last + 1;
  }
}

int32_t Store::get(int32_t ql, int32_t qr) const {
  assert(ql >= 1 && qr <= positions());
  int32_t best = 0;
  // One chain at a time.
  while (ql <= qr) {
    const int32_t head = head_of(ql);
    const int32_t last = std::min(qr, head + cells_[header(head)] - 1);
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
  const size_t h = header(head);
  const int32_t length = cells_[h];
  assert(head <= ql && qr < head + length);
  if (length > plain_chain_) {
    return tree_most(idx(cells_[h + 1]), static_cast<uint32_t>(length),
                     static_cast<uint32_t>(ql - head), static_cast<uint32_t>(qr - head + 1),
                     enough);
  }
  const size_t first = h + 1 + idx(ql - head);
  const size_t last = h + 1 + idx(qr - head);
  if (last - first < kShortRange) {
    // Reading the last cell again instead of stopping leaves the maximum as it is.
    int32_t best = cells_[first];
    for (size_t k = 1; k < kShortRange; ++k) best = std::max(best, cells_[std::min(first + k, last)]);
    return best;
  }
  int32_t best = 0;
  for (size_t i = first; i <= last && best < enough; ++i) best = std::max(best, cells_[i]);
  return best;
}

int32_t Store::tree_most(size_t first, uint32_t length, uint32_t lo, uint32_t hi,
                         int32_t enough) const {
  // A raise meets the range when it begins inside it or covers its first entry from the
  // left; the second cannot happen at the head of a chain, as no raise starts before it.
  const int32_t inside = starting(first, length, lo, hi, enough);
  if (inside >= enough || lo == 0) return inside;
  return std::max(inside, covering(first, length, lo, enough));
}

int32_t Store::carry_bound(int32_t p) const {
  assert(p >= 1 && p <= positions() + 1);
  if (p > positions()) return p;
  const int32_t head = head_of(p);
  if (cells_[header(head)] <= plain_chain_) return p;
  const int32_t past = p - head;
  return std::min(head + cells_[header(head)], head + (past + kFan - 1) / kFan * kFan);
}

void Store::carry(int32_t first, int32_t last, int32_t* carried) {
  assert(first >= 1 && first <= last && last <= positions());
  int32_t p = first;
  // Each chain but the first begins where the one before it ends.
  for (int32_t head = head_of(p); p <= last; head = p) {
    const size_t h = header(head);
    const int32_t length = cells_[h];
    const int32_t end = std::min(last, head + length - 1);
    int32_t* out = carried + (p - first);
    if (length <= plain_chain_) {
      int32_t* cell = &cells_[h + 1 + idx(p - head)];
      for (int32_t i = 0; i <= end - p; ++i) {
        const int32_t before = cell[i];
        cell[i] = out[i];
        out[i] = std::max(out[i], before);
      }
      p = end + 1;
      continue;
    }
    assert((p - head) % kFan == 0 && (end == head + length - 1 || (end + 1 - head) % kFan == 0));
    Fan* const tree = &fans_[idx(cells_[h + 1])];
    for (int32_t g = (p - head) / kFan; p <= end; ++g) {
      // Every entry of a bottom fan has the same entries above it: what covers them is read
      // once a fan. The levels above are left as they are until settle().
      const auto bottom = static_cast<uint32_t>(g);
      int32_t above = 0;
      if (static_cast<uint32_t>(length) > static_cast<uint32_t>(kFan)) {
        const uint32_t up_entries = fans_for(static_cast<uint32_t>(length));
        above = covering(idx(cells_[h + 1]) + up_entries, up_entries, bottom,
                         std::numeric_limits<int32_t>::max());
      }
      Fan& fan = tree[bottom];
      const int32_t count = std::min(kFan, end - p + 1);
      for (int32_t e = 0; e < count; ++e) {
        const int32_t before = std::max({fan.sg[e], fan.fl[e], above});
        fan.sg[e] = out[e];
        fan.fl[e] = out[e];
        out[e] = std::max(out[e], before);
      }
      out += count;
      p += count;
    }
  }
}

void Store::settle() {
  for (size_t k = 0; k < heads_.size(); ++k) {
    const int32_t head = heads_[k];
    const size_t h = header(head);
    const auto length = static_cast<uint32_t>(cells_[h]);
    if (length <= static_cast<uint32_t>(plain_chain_)) continue;
    // Each level's sg entries are the largest of the fan below them; nothing covers a
    // fan whole any more but the bottom's own entries.
    Fan* level = &fans_[idx(cells_[h + 1])];
    for (uint32_t m = length; m > static_cast<uint32_t>(kFan);) {
      const uint32_t above_entries = fans_for(m);
      Fan* const above = level + above_entries;
      for (uint32_t e = 0; e < above_entries; ++e) {
        const Fan& below = level[e];
        int32_t most = 0;
        for (int32_t i = 0; i < kFan; ++i) most = std::max(most, below.sg[i]);
        above[e / kFan].sg[e % kFan] = most;
        above[e / kFan].fl[e % kFan] = 0;
      }
      // Entries past the level's end stay 0, as the constructor made them.
      level = above;
      m = above_entries;
    }
  }
}

}  // namespace pathclear
