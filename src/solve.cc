#include "solve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>

#include "chunked_input.h"
#include "explain.h"
#include "input.h"
#include "stop.h"
#include "shared_sweep.h"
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

// How many threads the sweep takes: `threads` when the caller chose, otherwise every CPU
// the process may run on when there are at least `from` events, enough to repay starting
// them; never more than those CPUs, as threads beyond them would only take turns; and never
// more than one per `events_per_part` events, as a thread costs more than so few events.
size_t sweep_threads(int threads, const Filed& s, const Filed& q, size_t from,
                     size_t events_per_part) {
  const size_t events = s.events.size() + q.events.size();
  size_t wanted = 1;
  if (threads > 0) {
    wanted = idx(std::min(threads, available_cpus()));
  } else if (events >= from) {
    wanted = idx(available_cpus());
  }
  return std::clamp<size_t>(events / std::max<size_t>(events_per_part, 1), 1, wanted);
}

// Whether the sweep does better in `parts` parts of times, each with a store of its own,
// than on a shared store: on a tree whose longest chain holds at least 1/chain_bound of its
// n positions, that chain's ranges all fall to one share, while parts of times split its
// work as well; they do better when the plan's largest part, with the earlier updates it
// applies first, comes to at most 5/8 of all the events.
bool parts_of_times_do_better(const std::vector<int32_t>& heads, int32_t n, const Filed& s,
                              const Filed& q, size_t parts, int32_t chain_bound) {
  if (chain_bound <= 0 || parts < 2) return false;
  int32_t longest = 0;
  for (size_t k = 0; k < heads.size(); ++k) {
    const int32_t end = k + 1 < heads.size() ? heads[k + 1] : n + 1;
    longest = std::max(longest, end - heads[k]);
  }
  if (static_cast<int64_t>(longest) * chain_bound < n) return false;
  const std::vector<int32_t> firsts = plan_parts(s, q, parts);
  const auto events = static_cast<int64_t>(s.events.size() + q.events.size());
  return firsts.size() > 1 && largest_part(s, q, firsts) * 8 <= events * 5;
}

// How many threads share the passes that cost no memory per thread (parsing a file in
// chunks): the caller's count, or every CPU the process may run on when left to choose, and
// never more than those CPUs.
size_t pass_threads(int threads) {
  const int cpus = available_cpus();
  return idx(threads > 0 ? std::min(threads, cpus) : cpus);
}

// solve() once, with `threads` as given.
std::vector<uint8_t> solve_with(int in_fd, const std::string& name, int threads,
                                const SizeGates& gates, RunReport& record,
                                Explainer* explainer, ThreadPool& pool) {
  record.begin(Phase::kReading);
  ProblemReader in(in_fd, name, gates.block_bytes);
  // A large regular file is parsed in chunks side by side. Any other input, an input with
  // a fault, and one that calls for a warning are read in order, which finds the first
  // fault and words every message. --explain needs where each update stands, which only
  // the reader in order keeps.
  const size_t helpers = pass_threads(threads);
  std::optional<ChunkedReader> chunked;
  std::vector<Edge> edges;
  // On one thread the reader in order is as quick, and takes no buffers of chunks.
  if (explainer == nullptr && helpers > 1) chunked.emplace(in_fd, gates, &pool);
  const bool in_chunks = chunked && chunked->ready() && chunked->edges(edges, helpers);
  const Header header = in_chunks ? chunked->header() : in.header();
  const int32_t n = header.n();
  if (!in_chunks) edges = in.edges(header);
  record.end(Phase::kReading, in_chunks ? helpers : 1);

  // Rooting the tree finds out whether the edges form one; only when they do not is the
  // slower search for the first faulty edge run. The layout takes as long as reading the
  // events, and needs none of them, so on a large tree the two are done side by side, the
  // events on a thread of their own. A faulty tree is reported before any fault of the
  // events, as if it had been checked before they were read: the reading's failure is held
  // back until the layout's verdict is in.
  Tree tree(n, edges, Tree::Use::kWalksOnly, gates,
            shares(edges.size(), helpers, gates.share_from), &pool);
  bool is_tree = false;
  const auto lay_out = [&] {
    record.begin(Phase::kLayout);
    is_tree = tree.init();
    if (!is_tree) return;
    release(edges);  // only a message about a faulty tree needs them after the rooting
    tree.mk_hld();
    // The sweep works on positions, which is all the walk along a path needs. Events are
    // turned into positions when they are filed by time, a loop whose lookups do not wait
    // on each other, rather than while they are read.
    tree.keep_walk_only();
    record.end(Phase::kLayout);
  };
  Events events;
  bool reread = false;  // the chunks hold a fault, or something to warn of
  std::exception_ptr reading_failure;
  const bool two_threads = layout_threads(threads, n, gates.overlap_from) > 1;
  // Once the layout has failed, whether the edges are no tree or memory ran short, the
  // events are of no use: their reading is stopped then, rather than left to go on for as
  // long as the input does, which a producer may make forever.
  std::optional<StopRequest> stop;
  if (two_threads && !in_chunks) {  // a file read in chunks has an end
    stop.emplace();
    in.stop_on(*stop);
  }
  run_tasks(&pool, 2, two_threads, [&](size_t k) {
    if (k == 0) {
      try {
        lay_out();
      } catch (...) {
        if (stop) stop->request();
        throw;
      }
      if (!is_tree && stop) stop->request();
    } else if (two_threads || is_tree) {  // alone, the layout comes first
      try {
        record.begin(Phase::kReading);
        // Beside the layout, on half of the threads.
        const size_t readers = two_threads ? std::max<size_t>(helpers / 2, 1) : helpers;
        if (in_chunks) {
          reread = !chunked->events(events, readers, reread) || reread;
        } else {
          events = in.events(header, explainer != nullptr ? explainer->origins() : nullptr);
        }
        record.end(Phase::kReading, in_chunks ? readers : 1);
      } catch (...) {
        reading_failure = std::current_exception();
      }
    }
  });
  if (in_chunks && (!is_tree || reread)) {
    // The reader in order words the messages: it reads the header and the edges again (the
    // same as parsed) to name a faulty edge's place, or goes on to the events' first fault
    // or to what they hold to warn of.
    record.begin(Phase::kReading);
    in.header();
    edges = in.edges(header);
    if (is_tree) {
      events = Events{};  // its memory back first
      events = in.events(header);
    }
    record.end(Phase::kReading);
  }
  if (!is_tree) in.reject_faulty_tree(header, edges);
  release(edges);
  in.forget_edge_places();
  if (reading_failure) std::rethrow_exception(reading_failure);
  record.count_input({n, header.b, static_cast<int64_t>(events.updates.size()), header.c},
                     in.warnings());
  if (explainer != nullptr) explainer->take_events(events, tree.hld, two_threads, &pool);

  record.begin(Phase::kFiling);
  Filed s;  // update buckets: (first position, second position, raise value)
  Filed q;  // query buckets: (first position, second position, ordinal)
  // Each of the two filings takes half of the threads when they run side by side.
  const size_t filers = two_threads ? std::max<size_t>(helpers / 2, 1) : helpers;
  const size_t s_shares = shares(events.updates.size(), filers, gates.share_from);
  const size_t q_shares = shares(events.queries.size(), filers, gates.share_from);
  run_tasks(&pool, 2, two_threads, [&](size_t k) {
    if (k == 0) {
      s = file_updates(events.updates, tree.hld, s_shares, &pool);
      release(events.updates);
    } else {
      q = file_queries(events.queries, tree.hld, q_shares, &pool);
      release(events.queries);
    }
  });
  release(tree.hld);  // only the chain steps are needed from here on
  record.end(Phase::kFiling, two_threads ? s_shares + q_shares : std::max(s_shares, q_shares));

  record.begin(Phase::kSweep);
  const std::vector<int32_t> heads = tree.chain_heads();
  size_t parts = sweep_threads(threads, s, q, gates.split_from, gates.events_per_part);
  std::vector<uint8_t> answers;
  // --explain sweeps in parts of times, each with a store of its own. So does a sweep on a
  // tree small enough for the caches, where several threads sharing a store would hand every
  // range on through memory for nothing, and one where parts of times do better. Left to
  // choose, they take two parts, as many would cost as many stores.
  bool shared = parts > 1 && explainer == nullptr && n >= gates.shared_from &&
                !parts_of_times_do_better(heads, n, s, q, threads == 0 ? 2 : parts,
                                          gates.chain_bound);
  if (!shared && threads == 0) parts = std::min<size_t>(parts, 2);
  if (shared) {
    // Threads that share one store: memory for the marks once, however many threads. Their
    // stacks and the ranges they hand each other take some more, and when that cannot be
    // had the sweep goes on one thread instead, as it would have on a smaller machine.
    try {
      answers = sweep_shared(tree, heads, s, q, idx(header.c), parts, gates,
                             record.times_swept());
    } catch (const std::bad_alloc&) {
      shared = false;
      parts = 1;
      pool.end_parked();  // the sweep goes on without them
      if (record.times_swept() != nullptr) record.times_swept()->store(0);  // swept again
    }
  }
  if (!shared) {
    answers = sweep_all(tree, heads, s, q, idx(header.c), parts, gates, &parts,
                        record.times_swept(),
                        explainer != nullptr ? explainer->watch(tree) : AnswerWatch{});
  }
  record.end(Phase::kSweep, parts);
  if (explainer != nullptr) {
    release(q.events);
    explainer->find_updates(tree, heads, s, parts, gates);
  }
  return answers;
}

}  // namespace

std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads,
                           const SizeGates& gates, RunReport* report, Explainer* explainer) {
  RunReport unreported;
  RunReport& record = report != nullptr ? *report : unreported;
  struct stat file {};
  const off_t start =
      ::fstat(in_fd, &file) == 0 && S_ISREG(file.st_mode) ? ::lseek(in_fd, 0, SEEK_CUR) : -1;
  // The threads of every pass of the run, started as the passes first need them.
  ThreadPool pool;
  try {
    return solve_with(in_fd, name, threads, gates, record, explainer, pool);
  } catch (const std::bad_alloc&) {
    // Each thread takes some memory of its own: its stack, its buffer of a chunk, what it
    // hands on. When memory runs short with several, a regular file can be read again, and
    // the run starts over on one thread, which needs the least. (--explain keeps what it has
    // learnt as it goes, so it does not start over.)
    if (threads == 1 || start < 0 || explainer != nullptr) throw;
    if (::lseek(in_fd, start, SEEK_SET) != start) throw;
  }
  record.start_over();
  pool.end_parked();  // one thread needs none of them
  return solve_with(in_fd, name, 1, gates, record, explainer, pool);
}

}  // namespace pathclear
