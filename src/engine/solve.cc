#include "engine/solve.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "engine/chunked_input.h"
#include "engine/cpu_load.h"
#include "engine/observer.h"
#include "engine/input.h"
#include "engine/memory_budget.h"
#include "engine/run_plan.h"
#include "engine/stop.h"
#include "engine/shared_sweep.h"
#include "engine/spill.h"
#include "engine/sweep.h"
#include "engine/tasks.h"
#include "engine/tree.h"
#include "engine/window_input.h"

namespace pathclear {

namespace {

// The threads of a run once the header's counts are known: as many as the memory holds
// (plan_memory()), and, left to choose, no more than the CPUs other work leaves idle
// within the cgroup's quota.
void plan_threads(RunPlan& plan, const Header& header) {
  plan_memory(plan, header);
  if (plan_minds_load(plan, header)) plan_load(plan, cpus_busy_elsewhere(), cpu_quota());
}

// solve() once, on the threads `plan` gives each phase, stage by stage; the plan's later
// steps are made as the tree and the events become known. Each stage requires the one
// before it done.
class Stages {
 public:
  Stages(int in_fd, const std::string& name, RunPlan& plan, RunMonitor& monitor,
         RunObserver& observer, ThreadPool& pool)
      : in_fd_(in_fd),
        plan_(plan),
        monitor_(monitor),
        observer_(observer),
        pool_(pool),
        in_(in_fd, name, plan.gates.reading.block_bytes) {}
  // A problem already in memory, which nothing reads: its counts, its edges, and what makes
  // its events, which must outlive the stages.
  Stages(const Header& header, Table<Edge> edges, const std::function<Events()>& make_events,
         RunPlan& plan, RunMonitor& monitor, RunObserver& observer, ThreadPool& pool)
      : in_fd_(-1),
        plan_(plan),
        monitor_(monitor),
        observer_(observer),
        pool_(pool),
        in_(-1, "", 1),
        header_(header),
        edges_(std::move(edges)),
        make_events_(&make_events) {}

  // Reads the header and the edges.
  void read_edges();
  // Lays out the tree and reads the events, in parallel when the plan says so; fails, as
  // the reader in order words it, at the first fault of the tree or of the events.
  void lay_out_and_read_events();
  // Lays out the tree of the edges given in memory and makes the events, in parallel when
  // the plan says so, and shows the observer the events; false when the edges do not form
  // a tree, and then take_edges() gives them back. Rethrows what the making of the events
  // threw once the edges are known to form a tree. Requires the in-memory constructor.
  bool lay_out_given();
  Table<Edge> take_edges() { return std::move(edges_); }
  // Files the events by time, as positions of the layout.
  void sort_by_time();
  // Sweeps the times and returns the answers, one per query; with --explain, finds the
  // updates behind the marks too.
  std::vector<uint8_t> sweep();
  // For a run that spills: lays out the tree, writes the events to disk as they are read,
  // then reads them back and sweeps them a wave at a time, the marks carried from each
  // wave to the next, and returns the answers, one per query.
  std::vector<uint8_t> spill_and_sweep();

 private:
  // The threads a phase ran on: its own and those of the pool that worked meanwhile, and
  // no more than it was given (a phase beside another sees the other's threads too). Fewer
  // than it was given when the system lets fewer start.
  size_t ran(size_t given, const ThreadPool::Tally& before) const {
    return std::min(given, 1 + pool_.threads_working_since(before));
  }
  // Makes the tree of the edges, its layout still to do, and plans the layout's threads
  // and whether it runs beside the reading.
  void make_tree();
  // What the plan chose, for the monitor: the sweep's way as planned last, and the waves
  // and bytes of a spill.
  PlanChoices plan_choices(size_t waves = 0, size_t spilled = 0) const;
  // Sweeps the spilled events, a wave of spans at a time, into `answers`.
  void sweep_spilled(const Spill& spill, std::vector<uint8_t>& answers);
  // Makes `spill` anew, empty, as the plan's gates say.
  void make_spill(std::optional<Spill>& spill) const;
  // For a regular file on several threads: spills the events into `spill`, made anew,
  // parsed in windows side by side, counting in `kept` the updates kept. False when the
  // input is of another kind, or holds a fault or something to warn of: what was spilled
  // is then to be dropped, and the reader in order not yet moved.
  bool spill_in_windows(std::optional<Spill>& spill, int64_t& kept);
  // Spills the events into `spill`, made anew, as the reader in order reads them, counting
  // in `kept` the updates kept; fails at the first fault, worded.
  void spill_in_order(std::optional<Spill>& spill, int64_t& kept);
  // Counts the events read or made, and shows them to the observer with the layout.
  void take_events();
  // The layout phase: roots the tree, which tells whether the edges form one, and lays it
  // out for walks. Sets is_tree_. May run on a thread of the pool, which frees only the
  // tables that are mappings (release_mapped()).
  void lay_out();
  // Reads the events, beside the layout or after it.
  void read_events();
  // Reads the input again in order when the chunks held a fault or something to warn of,
  // and fails at a faulty tree, then at a failure of the reading.
  void check_what_was_read();
  // Runs layout() and reading(), neither of which may throw: beside each other when the
  // plan says so and a thread can be had, else the layout first, and the reading only
  // when the edges form a tree.
  template <class Layout, class Reading>
  void beside(const Layout& layout, const Reading& reading);

  int in_fd_;
  RunPlan& plan_;
  RunMonitor& monitor_;
  RunObserver& observer_;
  ThreadPool& pool_;
  ProblemReader in_;                     // the reader in order, which words every message
  std::optional<ChunkedReader> chunked_;  // the parse in chunks, when it may be used
  bool in_chunks_ = false;               // the header and edges came from the chunks
  Header header_{};
  Table<Edge> edges_;
  std::optional<Tree> tree_;
  size_t layout_slices_ = 1;             // threads the layout is given
  bool is_tree_ = false;                 // the edges form a tree
  Events events_;
  bool reread_ = false;                  // the chunks hold a fault, or something to warn of
  std::exception_ptr reading_failure_;   // held back until the layout's verdict is in
  std::optional<StopRequest> stop_;      // ends the reading of the events early
  const std::function<Events()>* make_events_ = nullptr;  // the events of a problem in memory
  Filed s_;  // update buckets: (first position, second position, raise value)
  Filed q_;  // query buckets: (first position, second position, ordinal)
};

void Stages::read_edges() {
  monitor_.begin(Phase::kReading);
  const ThreadPool::Tally before = pool_.tally();
  // A large regular file is parsed in chunks in parallel. Any other input, an input with a
  // fault, and one that calls for a warning are read in order, which finds the first fault
  // and words every message. --explain needs where each update stands, which only the
  // reader in order keeps. On one thread the reader in order is as quick, and takes no
  // buffers of chunks.
  if (plan_.may_parse_in_chunks()) {
    chunked_.emplace(in_fd_, plan_.gates.reading, &pool_);
    chunked_->count_parsed_bytes(monitor_.bytes_parsed());
  }
  const bool chunks_ready = chunked_ && chunked_->ready();
  const Header counts = chunks_ready ? chunked_->header() : in_.header();
  // The threads that the memory and the machine's load leave, before any table is made
  // for the counts.
  plan_threads(plan_, counts);
  pool_.limit(plan_.threads_allowed - 1);  // no more threads than the memory holds, started or not
  in_chunks_ = chunks_ready && plan_.may_parse_in_chunks() && chunked_->edges(edges_, plan_.threads_allowed);
  // The reader in order has not read the header when the chunks' reader did.
  header_ = in_chunks_ || !chunks_ready ? counts : in_.header();
  if (!in_chunks_) edges_ = in_.edges(header_);
  monitor_.end(Phase::kReading, in_chunks_ ? ran(plan_.threads_allowed, before) : 1);
}

void Stages::lay_out() {
  monitor_.begin(Phase::kLayout);
  const ThreadPool::Tally before = pool_.tally();
  is_tree_ = tree_->init();
  if (!is_tree_) return;
  // Only a message about a faulty tree needs them after the rooting. Edges the heap gave
  // wait for check_what_was_read(), as a thread of the pool gives nothing back to it.
  release_mapped(edges_);
  tree_->mk_hld();
  // The sweep works on positions, which is all the walk along a path needs. Events are
  // turned into positions when they are filed by time, a loop whose lookups do not wait on
  // each other, rather than while they are read.
  tree_->keep_walk_only();
  monitor_.end(Phase::kLayout, ran(layout_slices_, before));
}

void Stages::read_events() {
  try {
    monitor_.begin(Phase::kReading);
    const ThreadPool::Tally before = pool_.tally();
    // Beside the layout, on half of the threads.
    const size_t readers = plan_.beside_threads();
    if (in_chunks_) {
      reread_ = !chunked_->events(events_, readers, reread_) || reread_;
    } else {
      events_ = in_.events(header_, observer_.origins());
    }
    monitor_.end(Phase::kReading, in_chunks_ ? ran(readers, before) : 1);
  } catch (...) {
    reading_failure_ = std::current_exception();
  }
}

void Stages::lay_out_and_read_events() {
  // Rooting the tree finds out whether the edges form one; only when they do not is the
  // slower search for the first faulty edge run. The layout takes as long as reading the
  // events, and needs none of them, so on a large tree the two are done in parallel. A
  // faulty tree is reported before any fault of the events, as if it had been checked
  // before they were read: the reading's failure is held back until the layout's verdict
  // is in.
  make_tree();
  // Once the layout has failed, whether the edges are no tree or memory ran short, the
  // events are of no use: their reading is stopped then, rather than left to go on for as
  // long as the input does, which a producer may make forever.
  if (plan_.beside && !in_chunks_) {  // a file read in chunks has an end
    stop_.emplace();
    in_.stop_on(*stop_);
  }
  std::exception_ptr layout_failure;
  const auto lay_out_or_stop = [this, &layout_failure]() noexcept {
    try {
      lay_out();
    } catch (...) {
      layout_failure = std::current_exception();
    }
    if ((layout_failure || !is_tree_) && stop_) stop_->request();
  };
  beside(lay_out_or_stop, [this] {
    // After the layout, a tree: the edges' places, kept for a message about a faulty one,
    // are of no more use.
    if (!plan_.beside) in_.forget_edge_places();
    read_events();
  });
  if (layout_failure) std::rethrow_exception(layout_failure);
  check_what_was_read();
  take_events();
}

template <class Layout, class Reading>
void Stages::beside(const Layout& layout, const Reading& reading) {
  // The layout goes to a thread of the pool, and the reading, which words messages and
  // grows tables as it goes, stays on this one: a thread of the pool takes nothing from
  // the heap (see ThreadPool).
  if (plan_.beside) pool_.start_threads(plan_.threads_allowed - 1);  // for both's passes
  std::optional<ThreadPool::Job> job =
      plan_.beside ? pool_.start([&layout] { layout(); }) : std::nullopt;
  if (job) {
    reading();
    job->wait();
  } else {
    layout();  // alone, the layout comes first
    if (is_tree_) reading();
  }
}

void Stages::make_tree() {
  layout_slices_ = plan_.slices(edges_.size(), plan_.threads_allowed);
  // Here, before the layout may run beside the reading: the records of the nodes, made in
  // parallel, then have every thread, not those the reading leaves.
  tree_.emplace(header_.n(), edges_, Tree::Use::kWalksOnly, plan_.gates.layout, layout_slices_,
                &pool_);
  plan_layout(plan_, header_.n());
  // Beside the reading, the layout has the threads but the one reading. With few, that
  // leaves its passes one thread for all their time, while events parsed in chunks take a
  // small part of it: the layout has every thread first then.
  if (plan_.beside && in_chunks_ && plan_.threads_allowed < plan_.gates.plan.beside_chunks_from) {
    plan_.beside = false;
  }
  if (plan_.beside) {
    layout_slices_ = plan_.slices(edges_.size(), plan_.threads_allowed - 1);
    tree_->slice_layout(layout_slices_);
  }
}

void Stages::take_events() {
  monitor_.count_input(
      {header_.n(), header_.b, static_cast<int64_t>(events_.updates.size()), header_.c},
      in_.warnings());
  observer_.take_events(events_, tree_->hld, plan_.beside, &pool_);
}

void Stages::check_what_was_read() {
  if (in_chunks_ && (!is_tree_ || reread_)) {
    // The reader in order words the messages: it reads the header and the edges again (the
    // same as parsed) to name a faulty edge's place, or goes on to the events' first fault
    // or to what they hold to warn of.
    monitor_.begin(Phase::kReading);
    in_.header();
    edges_ = in_.edges(header_);
    if (is_tree_) {
      events_ = Events{};  // its memory back first
      events_ = in_.events(header_);
    }
    monitor_.end(Phase::kReading, 1);
  }
  if (!is_tree_) in_.reject_faulty_tree(header_, edges_);
  release(edges_);
  in_.forget_edge_places();
  if (reading_failure_) std::rethrow_exception(reading_failure_);
}

// Out of line: inlined into solve_in_memory(), right after the stages are made, g++ at -O1
// with the sanitizers takes emplace() for the destruction of a tree never made, and warns.
[[gnu::noinline]] bool Stages::lay_out_given() {
  make_tree();
  std::exception_ptr layout_failure;
  const auto lay_out_or_hold = [this, &layout_failure]() noexcept {
    try {
      lay_out();
    } catch (...) {
      layout_failure = std::current_exception();
    }
  };
  beside(lay_out_or_hold, [this] {
    try {
      events_ = (*make_events_)();
    } catch (...) {
      reading_failure_ = std::current_exception();  // held until the layout's verdict
    }
  });
  if (layout_failure) std::rethrow_exception(layout_failure);
  if (!is_tree_) return false;
  if (reading_failure_) std::rethrow_exception(reading_failure_);
  take_events();
  return true;
}

void Stages::sort_by_time() {
  monitor_.begin(Phase::kFiling);
  const ThreadPool::Tally before = pool_.tally();
  // Each of the two sorts takes half of the threads when they run in parallel.
  const size_t sorters = plan_.beside_threads();
  const size_t s_slices = plan_.slices(events_.updates.size(), sorters);
  const size_t q_slices = plan_.slices(events_.queries.size(), sorters);
  const std::span<const int32_t> position = tree_->hld;
  run_tasks(&pool_, 2, plan_.beside, [&](size_t k) {
    if (k == 0) {
      s_ = file_updates(events_.updates, position, s_slices, &pool_);
      release(events_.updates);
    } else {
      q_ = file_queries(events_.queries, position, q_slices, &pool_);
    }
  });
  // Here, not in the task, which may have run on a thread of the pool: a table this thread
  // took from the heap goes back from this thread (see TableMemory).
  release(events_.queries);
  release(tree_->hld);  // only the chain steps are needed from here on
  monitor_.end(Phase::kFiling,
              ran(plan_.beside ? s_slices + q_slices : std::max(s_slices, q_slices), before));
}

PlanChoices Stages::plan_choices(size_t waves, size_t spilled) const {
  const bool bounded = plan_.room.kind != MemoryRoom::Kind::kNone;
  return {plan_.threads_allowed, sweep_way_name(plan_.sweep), plan_.sweep_threads, 0,
          plan_.memory_needed, bounded ? plan_.room.bytes : 0,
          bounded ? plan_.room.name() : "", plan_.load_looked_at, plan_.cpus_busy,
          plan_.cpu_quota, plan_.cpus, threads_bound_name(threads_bound(plan_)), waves,
          spilled};
}

std::vector<uint8_t> Stages::spill_and_sweep() {
  make_tree();
  plan_.beside = false;  // the events go to disk as they are read, once laid out
  lay_out();
  if (!is_tree_) in_.reject_faulty_tree(header_, edges_);
  release(edges_);
  in_.forget_edge_places();
  monitor_.begin(Phase::kReading);
  const ThreadPool::Tally before = pool_.tally();
  std::optional<Spill> spill;
  int64_t kept = 0;
  const bool in_windows = spill_in_windows(spill, kept);
  if (!in_windows) {
    // The reader in order finds the first fault and words it, or counts what to warn of,
    // into a spill of its own: the first one's file is gone before the second is made.
    spill.reset();
    kept = 0;
    spill_in_order(spill, kept);
  }
  spill->finish();
  monitor_.end(Phase::kReading, in_windows ? ran(plan_.threads_allowed, before) : 1);
  // The windows hold nothing to warn of: the reader in order counts the rest.
  InputWarnings none;
  none.queries_counted = header_.c;
  monitor_.count_input({header_.n(), header_.b, kept, header_.c},
                      in_windows ? none : in_.warnings());
  std::vector<uint8_t> answers(idx(header_.c), 0);
  sweep_spilled(*spill, answers);
  return answers;
}

void Stages::make_spill(std::optional<Spill>& spill) const {
  const PlanGates& gates = plan_.gates.plan;
  spill.emplace(spill_directory(), gates.spill_spans, gates.spill_block);
}

bool Stages::spill_in_windows(std::optional<Spill>& spill, int64_t& kept) {
  // On one thread the reader in order is as quick; a pipe can only be read in order; and
  // the windows are read only where the plan found room for them.
  const std::optional<uint64_t> from = in_.file_offset();
  if (!plan_.spill_windows || plan_.threads_allowed < 2 || !from) return false;
  EventWindows windows(in_fd_, *from, header_, plan_.gates.reading, &pool_);
  windows.count_parsed_bytes(monitor_.bytes_parsed(), static_cast<int64_t>(in_.bytes_read()));
  make_spill(spill);
  return windows.read(plan_.threads_allowed, [&](std::span<const Update> updates,
                                                 std::span<const Query> queries,
                                                 int32_t ordinal) {
    for (const Update& update : updates) {
      if (!can_block(update.t, update.p.val)) continue;  // as the reader in order leaves out
      ++kept;
      spill->add(update);
    }
    for (const Query& query : queries) spill->add(query, ordinal++);
  });
}

void Stages::spill_in_order(std::optional<Spill>& spill, int64_t& kept) {
  make_spill(spill);
  in_.stream_events(
      header_,
      [&](const Update& update) {
        ++kept;
        spill->add(update);
      },
      [&](const Query& query, int32_t ordinal) { spill->add(query, ordinal); });
}

void Stages::sweep_spilled(const Spill& spill, std::vector<uint8_t>& answers) {
  const Tree& tree = *tree_;
  const Table<int32_t> heads = tree.chain_heads();
  Table<int32_t> marks;  // per position, carried from wave to wave
  fill_table(marks, idx(tree.size()), 0, 1, nullptr);
  size_t waves = 0;
  for (size_t first = 0; first < spill.spans();) {
    // As many spans as a wave takes, one at least.
    size_t events = 0;
    size_t wave_updates = 0;
    size_t end = first;
    for (; end < spill.spans(); ++end) {
      const size_t more = spill.updates_in(end) + spill.queries_in(end);
      if (end > first && events + more > plan_.wave_events) break;
      events += more;
      wave_updates += spill.updates_in(end);
    }
    if (events == 0) {
      first = end;
      continue;
    }
    monitor_.begin(Phase::kReading);
    // Made to their size at once: grown as the spill's blocks come, they would be copied.
    Table<Update> updates;
    Table<SpilledQuery> asked;
    updates.reserve(wave_updates);
    asked.reserve(events - wave_updates);
    for (size_t k = first; k < end; ++k) spill.read_span(k, updates, asked);
    Table<Query> queries(asked.size());
    std::vector<int32_t> ordinals(asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
      queries[i] = asked[i].query;
      ordinals[i] = asked[i].ordinal;
    }
    release(asked);
    monitor_.end(Phase::kReading, 1);
    first = end;
    monitor_.begin(Phase::kFiling);
    ThreadPool::Tally before = pool_.tally();
    const size_t threads = plan_.threads_allowed;
    const Filed s = file_updates(updates, tree.hld, plan_.slices(updates.size(), threads), &pool_);
    const Filed q = file_queries(queries, tree.hld, plan_.slices(queries.size(), threads), &pool_);
    release(updates);
    release(queries);
    monitor_.end(Phase::kFiling, ran(threads, before));
    monitor_.begin(Phase::kSweep);
    before = pool_.tally();
    // Each wave goes in parts of times, which take the marks carried in.
    plan_sweep(plan_, header_.n(), heads, s, q);
    size_t parts = plan_.sweep_threads;
    const std::vector<uint8_t> got =
        sweep_all(tree, heads, s, q, ordinals.size(), parts, plan_.gates.sweep, &parts,
                  monitor_.times_swept(), {}, &marks);
    for (size_t i = 0; i < ordinals.size(); ++i) answers[idx(ordinals[i]) - 1] = got[i];
    monitor_.end(Phase::kSweep, ran(parts, before));
    ++waves;
  }
  monitor_.note_plan(plan_choices(waves, spill.bytes()));
}

std::vector<uint8_t> Stages::sweep() {
  monitor_.begin(Phase::kSweep);
  const ThreadPool::Tally before = pool_.tally();
  const Tree& tree = *tree_;
  const Table<int32_t> heads = tree.chain_heads();
  plan_sweep(plan_, header_.n(), heads, s_, q_);
  monitor_.note_plan(plan_choices());
  size_t threads = plan_.sweep_threads;
  std::vector<uint8_t> answers;
  if (plan_.sweep == SweepWay::kSharedStore) {
    // Threads that share one store: memory for the marks once, however many threads.
    answers = sweep_shared(tree, heads, s_, q_, idx(header_.c), threads,
                           plan_.gates.sweep.plain_chain, plan_.gates.shared,
                           monitor_.times_swept());
  } else {
    answers = sweep_all(tree, heads, s_, q_, idx(header_.c), threads, plan_.gates.sweep, &threads,
                        monitor_.times_swept(), observer_.watch(tree));
  }
  monitor_.end(Phase::kSweep, ran(threads, before));
  release(q_.events);
  observer_.swept(tree, heads, s_, threads, plan_.gates.sweep.plain_chain, plan_.gates.search);
  return answers;
}

std::vector<uint8_t> solve_with(int in_fd, const std::string& name, RunPlan& plan,
                                RunMonitor& monitor, RunObserver& observer, ThreadPool& pool) {
  Stages stages(in_fd, name, plan, monitor, observer, pool);
  stages.read_edges();
  if (plan.spill) return stages.spill_and_sweep();
  stages.lay_out_and_read_events();
  stages.sort_by_time();
  return stages.sweep();
}

// Stops the run for want of memory, naming what the plan found it needs and has.
[[noreturn]] void fail_short_of_memory(const RunPlan& plan) {
  std::string message = "out of memory";
  const MemoryRoom& room = plan.room;
  if (plan.memory_needed > 0 && room.kind != MemoryRoom::Kind::kNone) {
    message += plan.memory_needed > room.bytes
                   ? ": the run needs at least " + mebibytes(plan.memory_needed) + ", and " +
                         room.name() + " leaves " + mebibytes(room.bytes)
                   : ": the run needs more than the " + mebibytes(room.bytes) + " that " +
                         room.name() + " leaves";
  } else if (plan.memory_needed > 0) {
    message += ": the run needs at least " + mebibytes(plan.memory_needed);
  }
  fail(FaultKind::kOutOfMemory, message);
}

}  // namespace

std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads,
                           const SizeGates& gates, RunMonitor* monitor, RunObserver* observer) {
  RunMonitor unwatched;
  RunMonitor& run_monitor = monitor != nullptr ? *monitor : unwatched;
  RunObserver no_observer;
  RunObserver& watcher = observer != nullptr ? *observer : no_observer;
  struct stat file {};
  const bool regular = ::fstat(in_fd, &file) == 0 && S_ISREG(file.st_mode);
  RunPlan plan =
      plan_run(threads, idx(available_cpus()), watcher.watches(), memory_room(), gates);
  plan.tables_grow = !regular;  // a regular file's size bounds its tables, made ahead
  // The threads of every pass of the run, started as the passes first need them.
  ThreadPool pool(plan.threads_allowed - 1, plan.gates.pool);  // never more than the plan allows
  pool.watch_stop(run_monitor.stop());
  std::vector<uint8_t> answers;
  // The one place where memory running short is handled. The plan keeps to the room it
  // found, and counts every thread before it is started, so that a run of several threads
  // fits wherever one on one thread would: nothing is to be gained by starting over on
  // fewer. The run stops, naming what it needs and has.
  try {
    answers = solve_with(in_fd, name, plan, run_monitor, watcher, pool);
  } catch (const std::bad_alloc&) {
    fail_short_of_memory(plan);
  }
  run_monitor.note_threads_started(pool.threads_started());
  return answers;
}

std::optional<std::vector<uint8_t>> solve_in_memory(const Header& header,
                                                    Table<Edge>& edges,
                                                    const std::function<Events()>& events,
                                                    int threads,
                                                    const SizeGates& gates,
                                                    RunObserver* observer,
                                                    RunMonitor* monitor) {
  RunMonitor unwatched;
  RunMonitor& run_monitor = monitor != nullptr ? *monitor : unwatched;
  RunObserver no_observer;
  RunObserver& watcher = observer != nullptr ? *observer : no_observer;
  RunPlan plan =
      plan_run(threads, idx(available_cpus()), watcher.watches(), memory_room(), gates);
  plan_threads(plan, header);
  ThreadPool pool(plan.threads_allowed - 1, plan.gates.pool);
  pool.watch_stop(run_monitor.stop());
  // Memory running short is met as in solve().
  try {
    Stages stages(header, std::move(edges), events, plan, run_monitor, watcher, pool);
    if (!stages.lay_out_given()) {
      edges = stages.take_edges();
      return std::nullopt;
    }
    stages.sort_by_time();
    return stages.sweep();
  } catch (const std::bad_alloc&) {
    fail_short_of_memory(plan);
  }
}

}  // namespace pathclear
