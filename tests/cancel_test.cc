// Cancelling a solve and hearing of its progress: through the library's Options, from
// another thread and before the call, and inside the engine, where each long phase must stop
// at its own stop points, on every thread of the run.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "address_sanitizer.h"
#include "engine/explain.h"
#include "engine/input.h"
#include "engine/run_monitor.h"
#include "engine/solve.h"
#include "engine/stop.h"
#include "pathclear/pathclear.h"

namespace pathclear::test {
namespace {

using Stage = Options::Phase;

// A random tree of `nodes` nodes (each node's parent drawn among those before it) and as many
// updates and queries, most of them at times of the sweep: a problem whose every phase takes
// a while. Its raises last a few times, or with `lasting` to the end, early raises and late
// queries, which has the plan sweep several threads on one shared store.
Problem large_problem(int32_t nodes, uint32_t seed, bool lasting = false) {
  std::mt19937 rng(seed);
  const auto node = [&] { return static_cast<int32_t>(rng() % static_cast<uint32_t>(nodes)) + 1; };
  const auto time = [&] { return static_cast<int32_t>(rng() % 100000) + 1; };
  std::vector<int32_t> edges;
  edges.reserve(2 * static_cast<size_t>(nodes));
  for (int32_t x = 2; x <= nodes; ++x) {
    edges.push_back(static_cast<int32_t>(rng() % static_cast<uint32_t>(x - 1)) + 1);
    edges.push_back(x);
  }
  std::vector<int32_t> updates;
  std::vector<int32_t> queries;
  for (int32_t i = 0; i < nodes; ++i) {
    const int32_t t = lasting ? std::min({time(), time(), time()}) : time();
    const int32_t value = lasting ? kLastTime : t + static_cast<int32_t>(rng() % 50);
    updates.insert(updates.end(), {t, value, node(), node()});
    const int32_t asked = lasting ? std::max({time(), time(), time()}) : time();
    queries.insert(queries.end(), {asked, node(), node()});
  }
  return Problem(nodes, std::move(edges), std::move(updates), std::move(queries));
}

// The nodes of the problems below: fewer under a sanitizer, which slows the solves tenfold.
constexpr int32_t kLargeNodes = kAddressSanitizer || kThreadSanitizer ? 300'000 : 1'000'000;

// Shared by the tests: made once, as it takes a while.
const Problem& large() {
  static const Problem problem = large_problem(kLargeNodes, 11);
  return problem;
}

// The threads of this process, as /proc/self/task lists them.
size_t thread_count() {
  // A sanitizer starts a thread of its own with the process's second: one started and
  // joined first has it counted every time.
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
  ::closedir(tasks);
  return count;
}

// What a progress callback heard, in order.
struct Heard {
  std::vector<std::pair<Stage, double>> calls;

  bool told(Stage phase) const {
    for (const auto& [p, share] : calls) {
      if (p == phase) return true;
    }
    return false;
  }
  bool ended(Stage phase) const {
    for (const auto& [p, share] : calls) {
      if (p == phase && share == 1) return true;
    }
    return false;
  }
};

// Phases first told in the order of `phases` (those that run), each within 0..1, never
// going back, and never told again once told share 1; when `complete`, every one of
// `phases` told and ended.
void expect_in_order(const Heard& heard, const std::vector<Stage>& phases, bool complete) {
  std::vector<double> last(phases.size(), -1);  // per index in `phases`
  size_t begun = 0;                             // phases told so far
  for (const auto& [phase, share] : heard.calls) {
    SCOPED_TRACE("phase " + std::to_string(static_cast<int>(phase)) + " share " +
                 std::to_string(share));
    EXPECT_GE(share, 0);
    EXPECT_LE(share, 1);
    size_t at = 0;
    while (at < phases.size() && phases[at] != phase) ++at;
    ASSERT_LT(at, phases.size()) << "a phase that should not run";
    if (last[at] < 0) {
      EXPECT_EQ(at, begun) << "a phase told before one before it";
      begun = std::max(begun, at + 1);
    }
    EXPECT_LT(last[at], 1) << "a phase told again after its end";
    EXPECT_GE(share, last[at]) << "a share went back";
    last[at] = share;
  }
  if (complete) {
    for (const Stage phase : phases) EXPECT_TRUE(heard.ended(phase));
  }
}

const std::vector<Stage> kPlainPhases = {Stage::kReading, Stage::kLayout, Stage::kFiling,
                                         Stage::kSweep};
const std::vector<Stage> kExplainedPhases = {Stage::kReading, Stage::kLayout, Stage::kFiling,
                                             Stage::kSweep, Stage::kExplain};

// Every phase is told in order, on the calling thread, and ends with share 1; the answers
// are those of a solve that nobody watches. The sweep, which runs longest, is told of as it
// goes, not only at its ends.
TEST(CancelTest, ProgressTellsEachPhaseInOrderOnTheCallingThread) {
  const Result unwatched = solve(large(), {.threads = 2});
  for (const int threads : {1, 4}) {
    for (const bool explain : {false, true}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (explain ? ", explained" : ""));
      Heard heard;
      const std::thread::id caller = std::this_thread::get_id();
      bool elsewhere = false;
      const Result result =
          solve(large(), {.threads = threads,
                          .explain = explain,
                          .progress = [&](Stage phase, double share) {
                            elsewhere = elsewhere || std::this_thread::get_id() != caller;
                            heard.calls.emplace_back(phase, share);
                          }});
      EXPECT_FALSE(elsewhere) << "called on another thread";
      EXPECT_EQ(result.answers, unwatched.answers);
      expect_in_order(heard, explain ? kExplainedPhases : kPlainPhases, true);
      size_t sweep_between = 0;
      for (const auto& [phase, share] : heard.calls) {
        sweep_between += phase == Stage::kSweep && share > 0 && share < 1;
      }
      EXPECT_GT(sweep_between, 0U) << "the sweep told only of its ends";
    }
  }
}

// Another thread stops the solve once it is in each phase in turn: the callback, on the
// solve's thread, waits there until the stop has been asked for, so that the stop always
// falls in that phase. The solve throws kCancelled from that same phase, never telling it
// ended nor a later phase begun; its threads are all gone by then.
TEST(CancelTest, AStopFromAnotherThreadEndsEachPhase) {
  const size_t threads_before = thread_count();
  for (const int threads : {1, 4}) {
    for (const Stage stop_in : kExplainedPhases) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", stopped in phase " +
                   std::to_string(static_cast<int>(stop_in)));
      std::stop_source source;
      std::mutex lock;
      std::condition_variable changed;
      bool reached = false;
      bool asked = false;
      std::thread canceller([&] {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return reached; });
        source.request_stop();
        asked = true;
        changed.notify_all();
      });
      Heard heard;
      std::optional<Error> error;
      try {
        solve(large(), {.threads = threads,
                        .explain = true,
                        .stop = source.get_token(),
                        .progress = [&](Stage phase, double share) {
                          heard.calls.emplace_back(phase, share);
                          if (phase != stop_in || reached) return;
                          std::unique_lock<std::mutex> hold(lock);
                          reached = true;
                          changed.notify_all();
                          changed.wait(hold, [&] { return asked; });
                        }});
      } catch (const Error& e) {
        error = e;
      }
      {  // a solve that never reached the phase must not leave the canceller waiting
        const std::lock_guard<std::mutex> hold(lock);
        reached = true;
        changed.notify_all();
      }
      canceller.join();
      ASSERT_TRUE(error.has_value()) << "the solve was not stopped";
      EXPECT_EQ(error->kind(), Error::Kind::kCancelled);
      EXPECT_STREQ(error->what(), "cancelled");
      EXPECT_FALSE(error->rejected());
      EXPECT_TRUE(heard.told(stop_in));
      EXPECT_FALSE(heard.ended(stop_in)) << "the phase went on to its end";
      expect_in_order(heard, kExplainedPhases, false);
      for (const auto& [phase, share] : heard.calls) EXPECT_LE(phase, stop_in) << "a later phase";
      EXPECT_EQ(thread_count(), threads_before) << "threads of the solve are left";
    }
  }
}

// A stop asked for before the call ends the solve before any work: no phase is told, even
// on a problem that would be refused.
TEST(CancelTest, AStopAskedBeforeTheCallEndsItAtOnce) {
  std::stop_source source;
  source.request_stop();
  for (const Problem& problem : {large(), Problem(3, {1, 2, 2, 9}, {}, {})}) {
    bool told = false;
    try {
      solve(problem, {.stop = source.get_token(),
                      .progress = [&](Stage, double) { told = true; }});
      ADD_FAILURE() << "no stop";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::kCancelled);
    }
    EXPECT_FALSE(told);
  }
}

// A stop source that nobody asks leaves the answers as they are, and so does a problem too
// small for a phase to be told of as it goes.
TEST(CancelTest, AStopNeverAskedChangesNothing) {
  std::stop_source source;
  const Problem small(3, {1, 2, 2, 3}, {1, 4, 1, 3}, {2, 1, 2, 5, 3, 2});
  Heard heard;
  const Result result = solve(small, {.threads = 2,
                                      .stop = source.get_token(),
                                      .progress = [&](Stage phase, double share) {
                                        heard.calls.emplace_back(phase, share);
                                      }});
  EXPECT_EQ(result.answers, (std::vector<uint8_t>{0, 1}));
  expect_in_order(heard, kPlainPhases, true);
}

// An exception from the progress callback stops the solve, and solve() throws it, in each
// phase it may come from.
TEST(CancelTest, AnExceptionFromTheProgressCallbackIsThrown) {
  struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  for (const Stage from : kExplainedPhases) {
    for (const double at : {0.0, 1.0}) {
      SCOPED_TRACE("phase " + std::to_string(static_cast<int>(from)) + " at " +
                   std::to_string(at));
      EXPECT_THROW(solve(large(), {.threads = 3,
                                   .explain = true,
                                   .progress =
                                       [&](Stage phase, double share) {
                                         if (phase == from && share >= at) throw Refusal("no");
                                       }}),
                   Refusal);
    }
  }
}

// The engine's watcher of a run in these tests: records which phases began and ended, counts
// the times swept, and asks for the stop at its first poll once `stop_in` has begun (the sweep
// once it has swept some times), or with `after_sweep` once the sweep has ended, for the
// explanation's search.
class StoppingMonitor final : public RunMonitor, public RunStop {
 public:
  StoppingMonitor(Phase stop_in, bool after_sweep) : stop_in_(stop_in), after_sweep_(after_sweep) {}

  RunStop* stop() override { return this; }
  void begin(Phase phase) override { begun_[static_cast<size_t>(phase)].store(true); }
  void end(Phase phase, size_t) override { ended_[static_cast<size_t>(phase)].store(true); }
  std::atomic<int64_t>* times_swept() override { return &swept_; }
  void note_plan(const PlanChoices& plan) override { sweep_ = plan.sweep; }
  void poll() noexcept override {
    const size_t p = static_cast<size_t>(stop_in_);
    // The sweep's phase begins with its plan and its stores; the stop is wanted once it has
    // swept some times.
    const bool in_it = begun_[p].load() && !ended_[p].load() &&
                       (stop_in_ != Phase::kSweep || swept_.load() > 0);
    if (after_sweep_ ? ended_[p].load() : in_it) {
      swept_when_asked_ = swept_.load();
      request();
    }
  }

  bool begun(Phase phase) const { return begun_[static_cast<size_t>(phase)].load(); }
  bool ended(Phase phase) const { return ended_[static_cast<size_t>(phase)].load(); }
  int64_t swept_since_asked() const { return swept_.load() - swept_when_asked_; }
  const std::string& sweep() const { return sweep_; }  // the sweep's way

 private:
  std::string sweep_;
  Phase stop_in_;
  bool after_sweep_;
  std::array<std::atomic<bool>, kPhases> begun_{};
  std::array<std::atomic<bool>, kPhases> ended_{};
  std::atomic<int64_t> swept_{0};
  int64_t swept_when_asked_ = 0;
};

// The engine's header and events of `problem`, as the library hands them over.
Header header_of(const Problem& p) {
  return {p.nodes(), static_cast<int32_t>(p.updates().size() / 4),
          static_cast<int32_t>(p.queries().size() / 3)};
}

// The updates kept have their origins put in `origins`, when given.
Events events_of(const Problem& p, Table<UpdateOrigin>* origins) {
  Events events;
  for (size_t i = 0; i + 4 <= p.updates().size(); i += 4) {
    const int32_t* u = p.updates().data() + i;
    if (!can_block(u[0], u[1])) continue;
    events.updates.push_back({u[0], P{u[2], u[3], u[1]}});
    if (origins != nullptr) origins->push_back({static_cast<int32_t>(i / 4 + 1), 0, 0});
  }
  for (size_t j = 0; j + 3 <= p.queries().size(); j += 3) {
    const int32_t* q = p.queries().data() + j;
    events.queries.push_back({q[0], q[1], q[2]});
  }
  return events;
}

Table<Edge> edges_of(const Problem& p) {
  Table<Edge> edges(p.edges().size() / 2);
  for (size_t i = 0; i < edges.size(); ++i) edges[i] = {p.edges()[2 * i], p.edges()[2 * i + 1]};
  return edges;
}

// Each long phase stops at its own stop points, on one thread and on several, with the
// explanation's search and without, and the sweep in each of its ways: a stop asked for in a
// phase ends the run with RunStopped before that phase ends. On several threads the layout
// runs on a thread of the pool beside the events' making, which asks for the stop itself;
// and the sweep's other threads stop too, sweeping few times after the stop, not their
// whole parts or batches.
TEST(CancelTest, EveryLongPhaseOfTheEngineStopsAtItsStopPoints) {
  // As many nodes as the plan needs to share a store, under a sanitizer too.
  static const Problem lasting = large_problem(1'000'000, 12, true);
  struct Case {
    Phase stop_in;
    bool after_sweep;    // the explanation's search, after the sweep
    bool lasting;        // raises that last, for the shared store
    const char* sweep;   // the sweep's way on several threads
  };
  for (const int threads : {1, 4}) {
    for (const Case c : {Case{Phase::kLayout, false, false, nullptr},
                         Case{Phase::kFiling, false, false, nullptr},
                         Case{Phase::kSweep, false, false, "split by time"},
                         Case{Phase::kSweep, false, true, "shared store"},
                         Case{Phase::kSweep, true, false, nullptr}}) {
      const Problem& problem = c.lasting ? lasting : large();
      SCOPED_TRACE("threads " + std::to_string(threads) + ", phase " +
                   std::to_string(static_cast<int>(c.stop_in)) +
                   (c.after_sweep ? " ended" : "") + (c.lasting ? ", lasting raises" : ""));
      StoppingMonitor monitor(c.stop_in, c.after_sweep);
      Table<Edge> edges = edges_of(problem);
      Explainer explainer;
      const std::function<Events()> events = [&] {
        Events made = events_of(problem, c.after_sweep ? explainer.origins() : nullptr);
        // Beside the layout, this thread makes no stop point of the run: it asks itself.
        if (c.stop_in == Phase::kLayout && threads > 1) {
          while (!monitor.begun(Phase::kLayout)) std::this_thread::yield();
          monitor.request();
        }
        return made;
      };
      bool stopped = false;
      try {
        // The shared store where parts of times would fit as well.
        SizeGates gates;
        if (c.lasting) gates.plan.parts_kept_eighths = 9;
        solve_in_memory(header_of(problem), edges, events, threads, gates,
                        c.after_sweep ? &explainer : nullptr, &monitor);
      } catch (const RunStopped&) {
        stopped = true;
      }
      EXPECT_TRUE(stopped);
      if (!c.after_sweep) {
        EXPECT_FALSE(monitor.ended(c.stop_in)) << "the phase went on";
      }
      if (c.stop_in == Phase::kSweep && !c.after_sweep) {
        EXPECT_LT(monitor.swept_since_asked(), (kLastTime - kFirstTime + 1) / 4);
        if (threads > 1) {
          EXPECT_EQ(monitor.sweep(), c.sweep);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pathclear::test
