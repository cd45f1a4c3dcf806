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
#include "run_plan.h"
#include "stop.h"
#include "shared_sweep.h"
#include "sweep.h"
#include "tasks.h"
#include "tree.h"

namespace pathclear {

namespace {

// solve() once, on the threads `plan` gives each phase; the plan's later steps are made
// here as the tree and the events become known.
std::vector<uint8_t> solve_with(int in_fd, const std::string& name, RunPlan& plan,
                                const SizeGates& gates, RunReport& record,
                                Explainer* explainer, ThreadPool& pool) {
  // The threads a phase ran on: its own and those of the pool that worked meanwhile, and no
  // more than it was given (a phase beside another sees the other's threads too). Fewer
  // than it was given when the system lets fewer start.
  const auto ran = [&pool](size_t given, const ThreadPool::Tally& before) {
    return std::min(given, 1 + pool.threads_working_since(before));
  };
  record.begin(Phase::kReading);
  ThreadPool::Tally before = pool.tally();
  ProblemReader in(in_fd, name, gates.block_bytes);
  // A large regular file is parsed in chunks side by side. Any other input, an input with
  // a fault, and one that calls for a warning are read in order, which finds the first
  // fault and words every message. --explain needs where each update stands, which only
  // the reader in order keeps.
  std::optional<ChunkedReader> chunked;
  std::vector<Edge> edges;
  // On one thread the reader in order is as quick, and takes no buffers of chunks.
  if (plan.may_parse_in_chunks()) {
    chunked.emplace(in_fd, gates, &pool);
    chunked->count_parsed_bytes(record.bytes_parsed());
  }
  const bool in_chunks = chunked && chunked->ready() && chunked->edges(edges, plan.passes);
  const Header header = in_chunks ? chunked->header() : in.header();
  const int32_t n = header.n();
  if (!in_chunks) edges = in.edges(header);
  record.end(Phase::kReading, in_chunks ? ran(plan.passes, before) : 1);

  // Rooting the tree finds out whether the edges form one; only when they do not is the
  // slower search for the first faulty edge run. The layout takes as long as reading the
  // events, and needs none of them, so on a large tree the two are done side by side, the
  // events on a thread of their own. A faulty tree is reported before any fault of the
  // events, as if it had been checked before they were read: the reading's failure is held
  // back until the layout's verdict is in.
  const size_t layout_shares = shares(edges.size(), plan.passes, gates.share_from);
  Tree tree(n, edges, Tree::Use::kWalksOnly, gates, layout_shares, &pool);
  bool is_tree = false;
  const auto lay_out = [&] {
    record.begin(Phase::kLayout);
    const ThreadPool::Tally layout_before = pool.tally();
    is_tree = tree.init();
    if (!is_tree) return;
    release(edges);  // only a message about a faulty tree needs them after the rooting
    tree.mk_hld();
    // The sweep works on positions, which is all the walk along a path needs. Events are
    // turned into positions when they are filed by time, a loop whose lookups do not wait
    // on each other, rather than while they are read.
    tree.keep_walk_only();
    record.end(Phase::kLayout, ran(layout_shares, layout_before));
  };
  Events events;
  bool reread = false;  // the chunks hold a fault, or something to warn of
  std::exception_ptr reading_failure;
  plan_layout(plan, n, gates);
  // Once the layout has failed, whether the edges are no tree or memory ran short, the
  // events are of no use: their reading is stopped then, rather than left to go on for as
  // long as the input does, which a producer may make forever.
  std::optional<StopRequest> stop;
  if (plan.beside && !in_chunks) {  // a file read in chunks has an end
    stop.emplace();
    in.stop_on(*stop);
  }
  run_tasks(&pool, 2, plan.beside, [&](size_t k) {
    if (k == 0) {
      try {
        lay_out();
      } catch (...) {
        if (stop) stop->request();
        throw;
      }
      if (!is_tree && stop) stop->request();
    } else if (plan.beside || is_tree) {  // alone, the layout comes first
      try {
        record.begin(Phase::kReading);
        const ThreadPool::Tally reading_before = pool.tally();
        // Beside the layout, on half of the threads.
        const size_t readers = plan.beside_share();
        if (in_chunks) {
          reread = !chunked->events(events, readers, reread) || reread;
        } else {
          events = in.events(header, explainer != nullptr ? explainer->origins() : nullptr);
        }
        record.end(Phase::kReading, in_chunks ? ran(readers, reading_before) : 1);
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
  if (explainer != nullptr) explainer->take_events(events, tree.hld, plan.beside, &pool);

  record.begin(Phase::kFiling);
  before = pool.tally();
  Filed s;  // update buckets: (first position, second position, raise value)
  Filed q;  // query buckets: (first position, second position, ordinal)
  // Each of the two filings takes half of the threads when they run side by side.
  const size_t filers = plan.beside_share();
  const size_t s_shares = shares(events.updates.size(), filers, gates.share_from);
  const size_t q_shares = shares(events.queries.size(), filers, gates.share_from);
  run_tasks(&pool, 2, plan.beside, [&](size_t k) {
    if (k == 0) {
      s = file_updates(events.updates, tree.hld, s_shares, &pool);
      release(events.updates);
    } else {
      q = file_queries(events.queries, tree.hld, q_shares, &pool);
      release(events.queries);
    }
  });
  release(tree.hld);  // only the chain steps are needed from here on
  record.end(Phase::kFiling,
             ran(plan.beside ? s_shares + q_shares : std::max(s_shares, q_shares), before));

  record.begin(Phase::kSweep);
  before = pool.tally();
  const std::vector<int32_t> heads = tree.chain_heads();
  plan_sweep(plan, n, heads, s, q, gates);
  record.note_plan({plan.passes, sweep_way_name(plan.sweep), plan.sweep_parts});
  size_t parts = plan.sweep_parts;
  std::vector<uint8_t> answers;
  bool shared = plan.sweep == SweepWay::kSharedStore;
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
  record.end(Phase::kSweep, ran(parts, before));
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
  RunPlan plan = plan_run(threads, idx(available_cpus()), explainer != nullptr);
  ThreadPool pool(plan.passes - 1);  // never more threads than the plan allows
  std::vector<uint8_t> answers;
  try {
    answers = solve_with(in_fd, name, plan, gates, record, explainer, pool);
  } catch (const std::bad_alloc&) {
    // Each thread takes some memory of its own: its stack, its buffer of a chunk, what it
    // hands on, a store of its own. When memory runs short with several, a regular file can
    // be read again, and the run starts over on one thread, which needs the least; so does
    // --explain, which forgets what it has learnt so far.
    if (plan.passes == 1 || start < 0) throw;
    if (::lseek(in_fd, start, SEEK_SET) != start) throw;
    record.start_over();
    if (explainer != nullptr) *explainer = Explainer{};
    pool.end_parked();  // one thread needs none of them
    plan = plan_run(1, 1, explainer != nullptr);
    answers = solve_with(in_fd, name, plan, gates, record, explainer, pool);
  }
  record.note_threads_started(pool.threads_started());
  return answers;
}

}  // namespace pathclear
