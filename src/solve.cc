#include "solve.h"

#include <algorithm>
#include <exception>

#include "input.h"
#include "sweep.h"
#include "tasks.h"
#include "tree.h"

namespace pathclear {

namespace {

// How many threads the layout of a tree of n nodes and the reading of the events share:
// two when the caller allows more than one, or leaves the choice, the tree has at least
// `from` nodes, and the process may run on two CPUs; otherwise one.
int layout_threads(int threads, int32_t n, int32_t from) {
  if (threads > 0) return std::min(threads, 2);
  return n >= from ? std::min(available_cpus(), 2) : 1;
}

// How many parts the sweep is cut into: `threads` when the caller chose, otherwise two when
// there are at least gates.split_from events, enough to repay a second store, and the
// process may run on two CPUs; else one. Either way no more than one part per
// gates.part_events events, as each part costs a thread and a store of its own.
size_t sweep_threads(int threads, const Filed& s, const Filed& q, const SizeGates& gates) {
  const size_t events = s.events.size() + q.events.size();
  const size_t worth = std::max<size_t>(events / std::max<size_t>(gates.part_events, 1), 1);
  if (threads > 0) return std::min(idx(threads), worth);
  if (events < gates.split_from) return 1;
  return std::min(idx(std::min(available_cpus(), kDefaultThreads)), worth);
}

}  // namespace

std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads,
                           const SizeGates& gates) {
  ProblemReader in(in_fd, name, gates.block_bytes);
  const Header header = in.header();
  const int32_t n = header.n();
  std::vector<Edge> edges = in.edges(header);

  // Rooting the tree finds out whether the edges form one; only when they do not is the
  // slower search for the first faulty edge run. The layout takes as long as reading the
  // events, and needs none of them, so on a large tree the two are done side by side, the
  // events on a thread of their own. A faulty tree is reported before any fault of the
  // events, as if it had been checked before they were read: the reading's failure is held
  // back until the layout's verdict is in.
  Tree tree(n, edges, Tree::Use::kWalksOnly, gates);
  bool is_tree = false;
  const auto lay_out = [&] {
    is_tree = tree.init();
    if (!is_tree) return;
    release(edges);  // only a message about a faulty tree needs them after the rooting
    tree.mk_hld();
    // The sweep works on positions, which is all the walk along a path needs. Events are
    // turned into positions when they are filed by time, a loop whose lookups do not wait
    // on each other, rather than while they are read.
    tree.keep_walk_only();
  };
  Events events;
  std::exception_ptr reading_failure;
  const bool two_threads = layout_threads(threads, n, gates.overlap_from) > 1;
  run_tasks(2, two_threads, [&](size_t k) {
    if (k == 0) {
      lay_out();
    } else if (two_threads || is_tree) {  // alone, the layout comes first
      try {
        events = in.events(header);
      } catch (...) {
        reading_failure = std::current_exception();
      }
    }
  });
  if (!is_tree) in.reject_faulty_tree(header, edges);
  release(edges);
  in.forget_edge_places();
  if (reading_failure) std::rethrow_exception(reading_failure);

  Filed s;  // update buckets: (first position, second position, raise value)
  Filed q;  // query buckets: (first position, second position, ordinal)
  // A thread of its own for either kind only when there are enough events to repay starting it.
  const bool file_apart = two_threads && events.updates.size() + events.queries.size() >=
                                             gates.file_apart_from;
  run_tasks(2, file_apart, [&](size_t k) {
    if (k == 0) {
      s = file_updates(events.updates, tree.hld);
      release(events.updates);
    } else {
      q = file_queries(events.queries, tree.hld);
      release(events.queries);
    }
  });
  release(tree.hld);  // only the chain steps are needed from here on

  const std::vector<int32_t> firsts =
      plan_parts(s, q, sweep_threads(threads, s, q, gates));
  return sweep_all(tree, tree.chain_heads(), s, q, idx(header.c), firsts, gates);
}

}  // namespace pathclear
