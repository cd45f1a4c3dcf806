// The tree layout: rooting a tree at node 1, heavy-light numbering, and common ancestors.
#ifndef PATHCLEAR_TREE_H_
#define PATHCLEAR_TREE_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/common.h"
#include "engine/table.h"
#include "engine/thread_pool.h"

namespace pathclear {

// How the walk climbs out of the chain that holds a position.
struct ChainStep {
  int32_t top;   // position of the chain's head
  int32_t jump;  // position of the head's parent (0 above the root)
};

// A tree over nodes 1..n rooted at node 1, laid out so that every path splits into a few
// ranges of consecutive positions. The edge between a node and its parent is kept at the
// node's position.
//
// Beside the reading of the events the layout runs on a thread of a pool, which takes
// nothing from the heap (see ThreadPool): its lists are List's, mapped there like its
// tables, and the links made by the constructor, on another thread, are let go with
// release_mapped().
//
// Invariants after mk_hld(): positions are a permutation of 1..n; a chain occupies
// consecutive positions from its head downwards; the subtree of x occupies positions
// hld[x] .. hld[x] + w[x] - 1; the heavy child of x, if any, has position hld[x] + 1.
class Tree {
 public:
  // What a layout is for: everything, or only walks along paths in positions, which need
  // neither depths nor chain head labels.
  enum class Use { kAll, kWalksOnly };

  // Requires n >= 1, `edges` to be n - 1 edges over 1..n, and `edges` to stay alive and
  // unchanged until init() has returned, which reads them again. Afterwards each node has
  // links: its degree and the XOR of its neighbours' ids. With Use::kWalksOnly, l and
  // chn are left empty, and lcp(), f() and g() may not be used. `settings` says from which
  // sizes the rooting goes in pieces and the walks of path.h interleave. The links are
  // made in `slices` (>= 1) slices of the nodes side by side, each on a thread of its own,
  // and so are the passes of init() and mk_hld() that can be, on threads of `pool` (of a
  // pool made for each pass when null), which must outlive the tree's use.
  Tree(int32_t n, std::span<const Edge> edges, Use use = Use::kAll,
       const LayoutGates& settings = {}, size_t slices = 1, ThreadPool* pool = nullptr);

  // Roots the tree at node 1 by peeling leaves off the links: fills pr, l (unless for
  // walks only), w, tr_start and tr. Each tr[x] lists the children of x in the order their
  // edges are given, then going along them every child of strictly larger subtree size
  // than the one in front swaps places with it, so the first child of largest size ends in
  // front. Frees the links. Call once,
  // before mk_hld(). Returns false, and leaves the tables of no use, when the edges do not
  // form a tree.
  bool init();

  // Numbers the nodes in a preorder that visits the heavy child first: fills hld, chn
  // (unless for walks only) and the chain steps. The chain through the root has head label
  // 0, every other chain is labelled by its head node. Call once, after init().
  void mk_hld();

  // The lowest common ancestor of nodes x and y. Requires mk_hld() to have run.
  int32_t lcp(int32_t x, int32_t y) const;

  // The position of every chain head, in increasing order: the chains of a Store that path
  // operations on this tree use.
  Table<int32_t> chain_heads() const;

  // Frees every table but hld and steps, which are all that walk() needs; lcp(), f() and g()
  // may not be used afterwards. For a caller that works in positions from here on.
  void keep_walk_only();

  // Has init() and mk_hld() go in `slices` (>= 1) slices from here on rather than in those
  // the links were made in: for a layout beside other work, which leaves it fewer threads.
  void slice_layout(size_t slices) { slices_ = std::max<size_t>(slices, 1); }

  int32_t size() const { return n_; }                // node count
  static constexpr size_t links_bytes() { return sizeof(Links); }  // a node's links
  const LayoutGates& settings() const { return settings_; }  // its sizes
  ThreadPool* pool() const { return pool_; }         // the threads its passes go on, for
                                                     // the passes over it, or null

  Table<int32_t> pr;        // parent; pr[1] = 0 and entry 0 stands for no node
  Table<int32_t> l;         // depth, the root counting as 1; l[0] = 0
  Table<int32_t> w;         // subtree size, the node included
  Table<int32_t> tr_start;  // node x's children are tr[tr_start[x] .. tr_start[x + 1])
  Table<int32_t> tr;        // children lists, heavy child first
  Table<int32_t> hld;       // position of each node, 1..n; hld[0] = 0
  Table<int32_t> chn;       // chain head label of each node (0 on the root's chain)
  int32_t nn = 0;           // the last position given out
  Table<ChainStep> steps;   // per position: how to climb out of its chain

 private:
  // How far ahead in a table walked in order the layout's passes request what they will
  // read at random: far enough for the reads to arrive in time, near enough to stay in the
  // caches.
  static constexpr size_t kAhead = 16;

  // What init() peels: a node's degree and the XOR of its neighbours' ids, both counting
  // only the edges not yet removed. Once a node is removed, the XOR is its parent. Aligned
  // so that the rounds in pieces can change both at once (std::atomic_ref<Links>).
  struct alignas(8) Links {
    uint32_t degree;  // edge ends at the node
    int32_t others;   // XOR of the ids at the other ends
  };
  // The degree of a leaf that the peeling has taken on, and that of a node removed: a
  // decrement, which only a component cut off from the root (or, in pieces, the piece's last
  // other node) can cause, makes it differ.
  static constexpr uint32_t kTaken = (uint32_t{1} << 31) | 1;
  // What finish_pieces() adds to the piece it leaves in the links of each node whose
  // parent it turns round.
  static constexpr uint32_t kTurnedBit = uint32_t{1} << 31;

  // The steps of init(), in order. count_children() makes tr_start count each node's
  // children and counts the leaves (nodes but the root with one neighbour) of each of the
  // leaves_before.size() - 1 slices of the nodes: leaves_before[k] ends up holding those of
  // the slices before slice k; false when a node other than the root has no neighbour.
  // With several slices tr_start is left holding where each node's children begin, else
  // one place further up, for place_children() to move on to where they end.
  // place_children() fills tr, each parent's children in the order of their edges, and
  // forgets the edges; requires pr. order_children() puts each parent's heaviest child
  // first and fills offset_; requires w. depths() fills l; requires order_.
  bool count_children(List<size_t>& leaves_before);
  void place_children();
  void order_children();
  void depths();
  // For place_children() with several slices: places the children of the parents of at
  // most settings_.sliced_children_most children from slices of the edges, then those of
  // the others, each parent's by one thread that reads every edge.
  void place_children_sliced();
  // For place_children_sliced(): places the children of the parents of more than
  // settings_.sliced_children_most children, each parent's by the thread of its slice of
  // the nodes, going over every edge in order; x_below[i] tells whether edges_[i].x is the
  // child. Requires tr_start set and the other parents' children placed.
  void place_many_children(const Table<uint8_t>& x_below);

  // For init() (in rooting.cc), once the children are counted: peels the leaves off the
  // links, in rounds side by side when there are several slices, then in lanes, after
  // cutting a tree of few leaves (or what the rounds leave of one of many) into pieces.
  // Requires `leaves_before` from count_children(). Afterwards pr, w and order_ (children
  // before parents) are filled and the links freed; returns false, the tables of no use,
  // when the edges do not form a tree.
  bool peel(const List<size_t>& leaves_before);
  // The steps of peel() after the rounds. peel_in_lanes() removes the leaves in lanes, those
  // of `pending` when from_pending, otherwise those it finds, writing them to order_ from
  // `slots` on, which it moves on; false when it meets what only a graph that is no tree
  // leaves (a piece's last node is allowed when in_pieces). take_parents() fills pr from the
  // links and frees them, and adds up the sizes again for a tree peeled in pieces.
  bool peel_in_lanes(bool from_pending, bool in_pieces, const List<int32_t>& pending,
                     size_t& slots);
  void take_parents(bool in_pieces);
  // Cuts the edges that init() roots a tree of long chains without: takes them off the
  // links and returns them. Only edges between two nodes of degree 2 other than the root
  // are cut, each node losing at most one.
  List<Edge> cut_chains();
  // Counts the leaves (nodes but the root of degree 1) of each slice of the nodes, as
  // count_children() does, after a cut.
  void count_leaves(List<size_t>& leaves_before) const;
  // For mk_hld(), when the layout goes in slices: calls place(x, parent of x) for every node
  // but the root, each after its parent's, the subtrees of at most n / (8 * slices_) nodes
  // side by side, whole on one thread each. Returns false, having placed nothing, when the
  // nodes above those subtrees are more than one in 64 (a tree of long chains).
  template <class Place>
  bool place_in_subtrees(Place&& place);
  // For peel(), with several threads: removes leaves in rounds side by side, every leaf
  // there is at the start of a round, each round's put in order_ after the one before from
  // `slots` on; the first round's are listed in order_ by slices of the nodes, in parallel.
  // Requires `leaves_before` from count_children() or count_leaves(), one slice per thread,
  // with settings_.peel_round_least leaves or more in all. Stops before a round of fewer
  // than settings_.peel_round_least leaves; then order_[0 .. slots) lists the nodes removed,
  // children before parents (in pieces with 0 for a listed leaf that stayed), the start of
  // each round run is added to rounds_, and `pending` lists the leaves left, which are all
  // there are. In pieces a piece wears down to one node, as in the lanes. Returns false
  // when the edges turn out to form no tree.
  bool peel_in_rounds(const List<size_t>& leaves_before, bool in_pieces, size_t& slots,
                      List<int32_t>& pending);
  class Rounds;  // the threads' shared state and work, in rooting_rounds.cc
  // After the peeling of a tree cut by cut_chains(), which filled order_[0 .. slots): tells
  // whether the edges form a tree, and if so leaves what a peeling of the whole tree would
  // have: the links of removed nodes holding their parents, and a removal order, each
  // piece's nodes together (spans_, with several slices).
  bool finish_pieces(const List<Edge>& cuts, size_t slots);
  // The steps of finish_pieces(). label_pieces() finds each node's piece, the node of each
  // piece that stayed and the nodes removed from each; false when some other node stayed,
  // on a cycle. join_pieces() searches the pieces from the root's along the cut edges;
  // false when the cuts leave some piece out. turn_pieces() turns the parents round on the
  // trail from where each piece is entered, with turn_trails() following several such trails
  // at once, and orders the nodes children first again.
  struct Pieces;
  bool label_pieces(Pieces& pieces, size_t slots);
  bool join_pieces(Pieces& pieces, const List<Edge>& cuts) const;
  // For join_pieces(), on several slices and settings_.pieces_rooted_from pieces or more:
  // roots the tree the pieces form, their cut edges between them (`ends`: the pieces of
  // each cut's x and y), with a layout of its own, which may go in pieces in turn; fills
  // what the search would. False when the cuts leave some piece out.
  bool root_pieces(Pieces& pieces, const List<Edge>& cuts,
                   const List<std::array<int32_t, 2>>& ends) const;
  void turn_pieces(const Pieces& pieces, size_t slots);
  void turn_trails(const Pieces& pieces, const List<uint32_t>& end, size_t first, size_t last,
                   Table<int32_t>& order, List<uint32_t>& trail_start);
  void keep_spans(const Pieces& pieces, const List<uint32_t>& end);
  // Calls visit(i) for every i of order_[0 .. slots) that the peeling wrote, the rounds one
  // after another and then the lanes, forwards or backwards: a round's in slices side by
  // side when it has settings_.pieces_slice_least nodes or more (visit must then allow
  // that), the rest in order. far(i) hears of i 2 * kAhead entries before visit(i) in
  // order, near(i) kAhead entries before: to request what visit(i) reads, in two steps.
  template <class Visit, class Far, class Near>
  void each_removed(size_t slots, bool backwards, Visit&& visit, Far&& far, Near&& near) const;

  // With several slices, the pieces of a tree rooted in pieces as turn_pieces() leaves
  // them in order_: piece j's nodes are order_[end[j - 1] .. end[j]) (from 0 for j = 0),
  // children first and, but in the root's piece (the last), the one its cut edge enters by
  // last; a piece comes after those below it. For passes that go piece by piece.
  struct Spans {
    List<uint32_t> end;  // where each piece's nodes end in order_
    List<int32_t> from;  // the parent of the node its cut edge enters by (0: the root's)
    List<uint32_t> up;   // the piece that parent lies in
    size_t count() const { return end.size(); }
    size_t begin(size_t j) const { return j == 0 ? 0 : end[j - 1]; }
  };
  // Calls visit(j) for every piece, pieces side by side in slices of about equal nodes.
  template <class Visit>
  void each_piece(Visit&& visit) const;
  // The passes of init() and mk_hld() piece by piece, for a tree rooted in pieces on
  // several slices: sizes_by_pieces() fills w from pr; depths_by_pieces() fills l;
  // place_by_pieces() turns offset_ into positions and fills steps and (unless for walks
  // only) chn.
  void sizes_by_pieces();
  void depths_by_pieces();
  void place_by_pieces(bool labels);
  // Fills the chain steps of the positions that are no chain's head, each from the one
  // before, in slices side by side; requires the heads' steps, the others' top 0.
  void fill_steps();

  int32_t n_;                            // node count
  Use use_;                              // which tables the layout fills
  LayoutGates settings_;                         // from which sizes other methods are taken
  size_t slices_;                        // slices that passes over the nodes or the edges
                                         // go in side by side
  ThreadPool* pool_;                     // whose threads they go on (see run_tasks())
  std::span<const Edge> edges_;         // the edges as given, until init() is done
  Table<Links> links_;                  // per node id, until init() is done
  Table<int32_t> order_;                 // nodes but the root, children before parents;
                                         // freed by mk_hld()
  Table<int32_t> offset_;                // position less the parent's, until mk_hld()
                                         // adds them up; freed by mk_hld()
  List<size_t> rounds_;                  // where each round of the peeling began in order_
  size_t lanes_from_ = 0;                // and where the rounds ended and the lanes began
  Spans spans_;                          // the pieces' nodes in order_, until mk_hld()
};

}  // namespace pathclear

#endif  // PATHCLEAR_TREE_H_
