#include "solve.h"

#include <algorithm>
#include <cassert>
#include <exception>

#include "chunked_input.h"
#include "input.h"
#include "store.h"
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

// How many parts the sweep is cut into: `threads` when the caller chose; otherwise, on at
// least `from` events, enough to repay a second store, default_sweep_parts() for the CPUs
// the process may run on and the memory the system has to give; else one.
size_t sweep_threads(int threads, const Filed& s, const Filed& q, size_t from,
                     size_t store_bytes, size_t one_part_bytes) {
  if (threads > 0) return idx(threads);
  if (s.events.size() + q.events.size() < from) return 1;
  return default_sweep_parts(idx(available_cpus()), store_bytes, one_part_bytes,
                             available_memory());
}

// How many threads share the passes that cost no memory per thread (parsing a file in
// chunks, the node records, the filing by time): the caller's count, or every CPU the
// process may run on when left to choose, and never more than those CPUs.
int pass_threads(int threads) {
  const int cpus = available_cpus();
  return threads > 0 ? std::min(threads, cpus) : cpus;
}

}  // namespace

size_t default_sweep_parts(size_t cpus, size_t store_bytes, size_t one_part_bytes,
                           size_t free_bytes) {
  size_t room = one_part_bytes * kExtraPartsPerMille / 1000;
  if (free_bytes > 0) room = std::min(room, free_bytes / 2);
  return std::max<size_t>(1, std::min(cpus, 1 + room / std::max<size_t>(store_bytes, 1)));
}

std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads,
                           const SizeGates& gates) {
  ProblemReader in(in_fd, name, gates.block_bytes);
  // A large regular file is parsed in chunks side by side. Any other input, and any input
  // with a fault among its edges, is read in order, which finds the first fault and words
  // its message.
  const int helpers = pass_threads(threads);
  ChunkedReader chunked(in_fd, gates);
  std::vector<Edge> edges;
  const bool in_chunks = chunked.ready() && chunked.edges(edges, idx(helpers));
  const Header header = in_chunks ? chunked.header() : in.header();
  const int32_t n = header.n();
  if (!in_chunks) edges = in.edges(header);

  // Rooting the tree finds out whether the edges form one; only when they do not is the
  // slower search for the first faulty edge run. The layout takes as long as reading the
  // events, and needs none of them, so on a large tree the two are done side by side, the
  // events on a thread of their own. A faulty tree is reported before any fault of the
  // events, as if it had been checked before they were read: the reading's failure is held
  // back until the layout's verdict is in.
  Tree tree(n, edges, Tree::Use::kWalksOnly, gates,
            shares(edges.size(), idx(helpers), gates.share_from));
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
  bool events_faulty = false;  // the chunks of the events hold a fault
  std::exception_ptr reading_failure;
  const bool two_threads = layout_threads(threads, n, gates.overlap_from) > 1;
  run_tasks(2, two_threads, [&](size_t k) {
    if (k == 0) {
      lay_out();
    } else if (two_threads || is_tree) {  // alone, the layout comes first
      try {
        if (in_chunks) {
          // Beside the layout, on the threads it leaves.
          const size_t readers =
              two_threads ? std::max(idx(helpers) - 1, size_t{1}) : idx(helpers);
          events_faulty = !chunked.events(events, readers);
        } else {
          events = in.events(header);
        }
      } catch (...) {
        reading_failure = std::current_exception();
      }
    }
  });
  if (in_chunks && (!is_tree || events_faulty)) {
    // The reader in order words the message: it reads the header and the edges again (the
    // same as parsed) to name a faulty edge's place, or on to the events' first fault.
    in.header();
    edges = in.edges(header);
    if (is_tree) {
      events = in.events(header);
      assert(false && "the reader in order meets the fault the chunks held");
    }
  }
  if (!is_tree) in.reject_faulty_tree(header, edges);
  release(edges);
  in.forget_edge_places();
  if (reading_failure) std::rethrow_exception(reading_failure);

  Filed s;  // update buckets: (first position, second position, raise value)
  Filed q;  // query buckets: (first position, second position, ordinal)
  // Each of the two filings takes half of the threads when they run side by side.
  const size_t filers = two_threads ? std::max(idx(helpers) / 2, size_t{1}) : idx(helpers);
  run_tasks(2, two_threads, [&](size_t k) {
    if (k == 0) {
      s = file_updates(events.updates, tree.hld,
                       shares(events.updates.size(), filers, gates.share_from));
      release(events.updates);
    } else {
      q = file_queries(events.queries, tree.hld,
                       shares(events.queries.size(), filers, gates.share_from));
      release(events.queries);
    }
  });
  release(tree.hld);  // only the chain steps are needed from here on

  const std::vector<int32_t> heads = tree.chain_heads();
  const size_t store_bytes = Store::bytes_for(n, heads, gates.plain_run);
  // The sweep holds the filed events, the chain steps, the answers and a store a part.
  const size_t one_part_bytes = (s.events.size() + q.events.size()) * sizeof(P) +
                                tree.steps.size() * sizeof(ChainStep) + idx(header.c) +
                                store_bytes;
  const std::vector<int32_t> firsts = plan_parts(
      s, q, sweep_threads(threads, s, q, gates.split_from, store_bytes, one_part_bytes));
  return sweep_all(tree, heads, s, q, idx(header.c), firsts, gates);
}

}  // namespace pathclear
