/*
 * Turns walks over tree paths into raises and reads of the mark store. Two entry points take nodes
 * and map them to positions through tree.hld; the others take positions directly. Each passes
 * callbacks to walk() or walk_all(), which split a path into per-chain ranges, and a callback's
 * return value decides whether that path goes on.
 */
#include "engine/path.h"

#include <cassert>

namespace pathclear {

namespace {
// True when anc is x or an ancestor of x: x lies in the positions of anc's subtree.
[[maybe_unused]] bool is_ancestor(const Tree& tree, int32_t anc, int32_t x) {
  const int32_t first = tree.hld[idx(anc)];
  // The end is exclusive: with first 4 and w 3, positions 4 to 6 pass and 7 does not.
  return first <= tree.hld[idx(x)] && tree.hld[idx(x)] < first + tree.w[idx(anc)];
}
}  // namespace

void f(const Tree& tree, Store& store, int32_t x, int32_t anc, int32_t val) {
  assert(is_ancestor(tree, anc, x));
  raise_path(tree, store, tree.hld[idx(x)], tree.hld[idx(anc)], val);
}

int32_t g(const Tree& tree, const Store& store, int32_t x, int32_t anc) {
  assert(is_ancestor(tree, anc, x));
  int32_t most = 0;
  walk(tree, tree.hld[idx(x)], tree.hld[idx(anc)], [&](int32_t lo, int32_t hi, int32_t) {
    most = std::max(most, store.get(lo, hi));
    return true;
  });
  return most;
}

void raise_path(const Tree& tree, Store& store, int32_t from, int32_t to, int32_t val) {
  walk(tree, from, to, [&](int32_t lo, int32_t hi, int32_t head) {
    store.go(head, lo, hi, val);
    return true;
  });
}

bool path_below(const Tree& tree, const Store& store, int32_t from, int32_t to, int32_t t) {
  return walk(tree, from, to,
                   [&](int32_t lo, int32_t hi, int32_t head) {
                     // Reaching t returns false, which cuts the walk and becomes the result; equal
                     // ends yield no range, so the answer is true.
                     return !store.reaches(head, lo, hi, t);
                   });
}

void raise_paths(const Tree& tree, Store& store, const P* updates, size_t count) {
  walk_all(
      tree, count, [&](size_t i) { return std::pair{updates[i].fr, updates[i].to}; },
      [&](size_t i, int32_t lo, int32_t hi, int32_t head) {
        store.go(head, lo, hi, updates[i].val);
        return true;
      },
      [&](int32_t lo, int32_t hi, int32_t head) { store.prefetch(head, lo, hi); },
      [](size_t, bool) {});
}

void answer_paths(const Tree& tree, const Store& store, const P* queries, size_t count,
                  int32_t t, uint8_t* below) {
  // Paths may finish out of order, so the slot comes from the query's own ordinal: val 3 writes
  // below[2].
  walk_all(
      tree, count, [&](size_t i) { return std::pair{queries[i].fr, queries[i].to}; },
      [&](size_t, int32_t lo, int32_t hi, int32_t head) { return !store.reaches(head, lo, hi, t); },
      [&](int32_t lo, int32_t hi, int32_t head) { store.prefetch(head, lo, hi); },
      [&](size_t i, bool whole) { below[idx(queries[i].val) - 1] = whole ? 1 : 0; });
}

}  // namespace pathclear
