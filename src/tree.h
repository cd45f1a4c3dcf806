// Rooting a tree at node 1, heavy-light numbering, common ancestors, and the path
// operations built on them.
#ifndef PATHCLEAR_TREE_H_
#define PATHCLEAR_TREE_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "store.h"

namespace pathclear {

// An undirected edge between two node ids.
struct Edge {
  int32_t x;  // one endpoint
  int32_t y;  // the other endpoint
};

// How the walk climbs out of the chain that holds a position.
struct ChainStep {
  int32_t top;   // position of the chain's head
  int32_t jump;  // position of the head's parent (0 above the root)
};

// A tree over nodes 1..n rooted at node 1, laid out so that every path splits into a few
// ranges of consecutive positions. The edge between a node and its parent is kept at the
// node's position.
//
// Invariants after mk_hld(): positions are a permutation of 1..n; a chain occupies
// consecutive positions from its head downwards; the subtree of x occupies positions
// hld[x] .. hld[x] + w[x] - 1; the heavy child of x, if any, has position hld[x] + 1.
class Tree {
 public:
  // Requires n >= 1 and `edges` to be n - 1 edges over 1..n. Builds the neighbour lists v,
  // each in the order the edges are given.
  Tree(int32_t n, const std::vector<Edge>& edges);

  // Roots the tree at node 1: fills pr, l, w and tr. Each tr[x] lists the children of x in
  // neighbour order, then the first child of largest subtree size is swapped to the front
  // (a later child of equal size does not displace it). Frees v and v_start, which nothing
  // needs afterwards. Call once, before mk_hld(). Returns false, and leaves the tables of no
  // use, when the edges do not form a tree.
  bool init();

  // Numbers the nodes in a preorder that visits the heavy child first: fills hld, chn and
  // the chain steps. The chain through the root has head label 0, every other chain is
  // labelled by its head node. Call once, after init().
  void mk_hld();

  // The lowest common ancestor of nodes x and y. Requires mk_hld() to have run.
  int32_t lcp(int32_t x, int32_t y) const;

  // Calls piece(lo, hi, head) for each range of positions that together hold exactly the
  // edges of the path between the nodes at positions from and to, until piece returns false.
  // Every range lies within one chain, and `head` is the position of that chain's head.
  // Returns false if it stopped early, true otherwise. Requires mk_hld() to have run.
  template <class Piece>
  bool walk(int32_t from, int32_t to, Piece&& piece) const;

  int32_t size() const { return n_; }  // the node count

  // The position of every chain head, in increasing order: the runs of a Store that path
  // operations on this tree use.
  std::vector<int32_t> chain_heads() const;

  // Frees every table but hld and steps, which are all that walk() needs; lcp(), f() and g()
  // may not be used afterwards. For a caller that works in positions from here on.
  void keep_walk_only();

  std::vector<int32_t> v_start;  // node x's neighbours are v[v_start[x] .. v_start[x + 1])
  std::vector<int32_t> v;        // neighbour lists, in edge order (until init() is done)
  std::vector<int32_t> pr;       // parent; pr[1] = 0 and entry 0 stands for no node
  std::vector<int32_t> l;        // depth, the root counting as 1; l[0] = 0
  std::vector<int32_t> w;        // subtree size, the node included
  std::vector<int32_t> tr_start; // node x's children are tr[tr_start[x] .. tr_start[x + 1])
  std::vector<int32_t> tr;       // children lists, heavy child first
  std::vector<int32_t> hld;      // position of each node, 1..n; hld[0] = 0
  std::vector<int32_t> chn;      // chain head label of each node (0 on the root's chain)
  int32_t nn = 0;                // the last position given out
  std::vector<ChainStep> steps;  // per position: how to climb out of its chain

 private:
  int32_t n_;  // node count
};

// The path operations below require `store` to be made with the tree's chain_heads().

// Raises the marks of the edges between node x and its ancestor anc to at least val.
// Requires anc to be x or an ancestor of x; f(x, x, val) changes nothing.
void f(const Tree& tree, Store& store, int32_t x, int32_t anc, int32_t val);

// The largest mark on the edges between node x and its ancestor anc; 0 when x is anc.
// Requires anc to be x or an ancestor of x.
int32_t g(const Tree& tree, const Store& store, int32_t x, int32_t anc);

// Raises the marks of every edge on the path between the nodes at positions `from` and `to`
// to at least val.
void raise_path(const Tree& tree, Store& store, int32_t from, int32_t to, int32_t val);

// True when every edge on the path between the nodes at positions `from` and `to` has a mark
// below t. Stops reading at the first piece of the path that shows a mark of t or more.
bool path_below(const Tree& tree, const Store& store, int32_t from, int32_t to, int32_t t);

template <class Piece>
bool Tree::walk(int32_t from, int32_t to, Piece&& piece) const {
  const auto step = [this](int32_t pos) { return steps[static_cast<size_t>(pos)]; };
  // The end with the larger position never has the common ancestor on its own chain
  // (that chain is numbered before any subtree hanging off it), so it is the one to climb.
  ChainStep a = step(from);
  ChainStep b = step(to);
  while (a.top != b.top) {
    if (from < to) {
      std::swap(from, to);
      std::swap(a, b);
    }
    if (!piece(a.top, from, a.top)) return false;
    from = a.jump;
    a = step(from);
  }
  if (from > to) std::swap(from, to);
  // Both ends share a chain now; `from` is the common ancestor, whose own edge is not on
  // the path.
  return from == to || piece(from + 1, to, a.top);
}

}  // namespace pathclear

#endif  // PATHCLEAR_TREE_H_
