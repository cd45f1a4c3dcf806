// Why each "NO" is "NO" (--explain): the first edge that blocks a query's path, the mark it
// holds at the query's time, and the update that gave it that mark.
#ifndef PATHCLEAR_EXPLAIN_H_
#define PATHCLEAR_EXPLAIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common.h"
#include "engine/explanation.h"
#include "engine/input.h"
#include "engine/observer.h"
#include "engine/store.h"
#include "engine/sweep.h"
#include "engine/tree.h"

namespace pathclear {

// An edge that blocks a path, by the positions of its two ends, and its mark.
struct BlockingEdge {
  int32_t near;  // position of the end nearer the path's first node
  int32_t far;   // position of the other end
  int32_t mark;  // the edge's mark
};

// The first edge, walking from the node at position `from` to the node at position `to`,
// whose mark in `store` is at least t, and that mark. Requires `tree` laid out for walks,
// `store` made with its chain heads, t >= 1, and some edge of the path to have a mark of t
// or more (the path was answered "NO" at time t).
BlockingEdge first_blocking_edge(const Tree& tree, const Store& store, int32_t from, int32_t to,
                                 int32_t t);

// The position of the upper end of the edge kept at position p (2 <= p <= tree.size()):
// the parent of p's node. Within a chain the parent comes right before; a chain's head
// climbs out of it. Requires `tree` laid out for walks.
int32_t parent_position(const Tree& tree, int32_t p);

// Puts item from[r] at place r, for every r, in place: afterwards items[r] holds what
// items[from[r]] held. Requires `from` to be a permutation of 0 .. items.size() - 1; leaves
// from[r] == r.
void permute_in_place(Table<UpdateOrigin>& items, Table<uint32_t>& from);

// What --explain prints, gathered alongside solve(): the reader (ProblemReader::events() or
// ChunkedReader::events()) puts each kept update's origin in origins(); take_events() keeps what the events and the layout tell
// before they are let go; the sweep calls watch() after each time's answers, which finds
// the blocking edge and mark of each "NO"; find_updates() then finds the updates behind the
// marks; and explanation() tells each query's.
class Explainer : public RunObserver {
 public:
  bool watches() const override { return true; }

  // Where the reader is to put the origin of each update it keeps.
  Table<UpdateOrigin>* origins() override { return &origins_; }

  // Puts the origins in the order in which the sweep takes the updates, and keeps the times
  // of the queries outside the sweep and the node at each position. Requires origins() to
  // hold the origin of each of events.updates, in order, and `position` to be the tree's
  // layout (Tree::hld). Uses two threads when `threaded` is set, of `pool` (see run_tasks()).
  void take_events(const Events& events, std::span<const int32_t> position, bool threaded,
                   ThreadPool* pool = nullptr) override;

  // The watch for sweep_all(): for each query of a time answered "NO", keeps its first
  // blocking edge and that edge's mark. Requires take_events() done, and `tree` (laid out
  // for walks) to outlive the watch's use.
  AnswerWatch watch(const Tree& tree) override;

  // After the sweep, finds for each blocked query the update that gave its edge the mark:
  // of the updates of that value whose path holds the edge, the one the sweep applied
  // first. The updates applied later all come after it, so none of them can be it, and all
  // updates of that value may be looked at. `s` holds the updates as the sweep had them
  // filed and `heads` the tree's chain heads. A value with few updates has them tried one by
  // one, one with more is worked out on a store whose chains of at most `plain_chain` positions
  // keep plain marks (as `gates` say); the work is divided among
  // up to `threads` threads, of the tree's pool. The result depends on neither. Requires the
  // sweep to have run with watch().
  void find_updates(const Tree& tree, std::span<const int32_t> heads, const Filed& s,
                    size_t threads, int32_t plain_chain, const SearchGates& gates);

  // As an observer of the sweep: find_updates() once it is over.
  void swept(const Tree& tree, std::span<const int32_t> heads, const Filed& s,
             size_t threads, int32_t plain_chain, const SearchGates& gates) override {
    find_updates(tree, heads, s, threads, plain_chain, gates);
  }

  // What the line of query i (from 0, in input order) tells, `yes` being its answer.
  // Requires find_updates() done.
  Explanation explanation(size_t i, bool yes) const;

  // The threads find_updates() was given, which the wording of the lines may use too.
  size_t threads() const { return threads_; }
  // The lines to word at once, as the gates given to find_updates() say.
  size_t lines_per_buffer() const { return lines_per_buffer_; }

  // The bytes of what it keeps per query: why the query is "NO", from the sweep on.
  static constexpr size_t blocked_bytes() { return sizeof(Blocked); }
  // The most bytes it keeps per query before the sweep: a query the sweep never reaches.
  static constexpr size_t outside_bytes() { return sizeof(OutsideQuery); }

 private:
  friend class UpdateSearch;  // the steps of find_updates()

  // Why a query is answered "NO".
  struct Blocked {
    int32_t near = 0;      // position of the blocking edge's end nearer the query's first
                           // node; 0 for a query at a time the sweep never reaches
    int32_t far = 0;       // position of the edge's other end
    int32_t mark = 0;      // the edge's mark at the query's time; for a query the sweep
                           // never reaches, the query's time
    uint32_t update = 0;   // the update that gave the mark, by its place in the sweep's
                           // order; kNoUpdate until find_updates() finds it
  };
  static constexpr uint32_t kNoUpdate = 0xffffffff;  // no update found yet

  Table<UpdateOrigin> origins_;        // per kept update, in input order until
                                       // take_events() files them in the sweep's order
  Table<int32_t> node_at_;             // the node at each position; entry 0 unused
  // A query at a time the sweep never reaches: its place in input order and its time.
  struct OutsideQuery {
    uint32_t query;
    int32_t t;
  };

  // Makes blocked_, one record per query, those outside the sweep with their times, once.
  void make_blocked();

  Table<Blocked> blocked_;             // per query, in input order, from the sweep on
  size_t queries_ = 0;                 // the queries, as take_events() counted them
  List<OutsideQuery> outside_;         // until blocked_ is made: the queries outside the
                                       // sweep
  size_t threads_ = 1;                 // threads find_updates() was given
  size_t lines_per_buffer_ = SearchGates{}.lines_per_buffer;  // as find_updates()'s gates say
};

}  // namespace pathclear

#endif  // PATHCLEAR_EXPLAIN_H_
