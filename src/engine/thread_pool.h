// A pool of threads kept for one run, so that its many short passes start no thread each.
#ifndef PATHCLEAR_THREAD_POOL_H_
#define PATHCLEAR_THREAD_POOL_H_

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/size_gates.h"
#include "engine/stop.h"

namespace pathclear {

// Threads with small stacks, parked between the work they are given, in two forms:
//  - a pass, run(): tasks 0..count-1 that the calling thread and the pool's threads take in
//    order as they come. Each thread that joins a pass first calls in up to two more, so
//    that a long pass has every thread it may have within a few wake-ups, while a pass of
//    tiny tasks is done by the caller before most of them wake: it costs two wake-ups, not
//    one per task.
//  - a job, start(): one function on a thread of its own at once (a parked thread or a new
//    one), for work whose threads wait on one another, as at a barrier.
//
// Only the thread that made the pool, its owner, starts threads: starting one takes memory
// from the heap of the thread that starts it, and the C library gives each thread that
// takes heap memory an arena of its own, 64 MiB of address space kept until the process
// ends. A pass or a job begun on another thread (one of the pool's, in a nested pass) takes
// parked threads only; start_threads() has them ready for such passes. The pool's own
// threads take nothing from the heap for the pool's work, so that a run's threads leave no
// arenas behind, and the address space each takes is only its stack (thread_bytes()).
//
// Invariants: each thread is parked (in idle_), called to a pass, working in one, running
// one job, or told to end; a thread called to a pass is waited for or called back by the
// thread that called it before that one leaves the pass, so a pass's state outlives every
// thread that can see it; idle_ has room for every thread of workers_. The threads and
// their stacks end with the pool (or with end_parked()). The methods may be called from
// any thread, the pool's own included, but for start_threads(), limit() and end_parked().
class ThreadPool {
 public:
  static constexpr size_t kStackBytes = size_t{512} << 10;  // the stack of each thread
  // The address space each thread of a pool maps, all it reserves: its stack, which holds
  // the C library's record of the thread too, and the guard page below it.
  static size_t thread_bytes();
  // Whether the calling thread is one of a pool's (of any pool), which must take nothing
  // from the heap. Told by the name each gives itself, kThreadName: one system call, and
  // no state of the library's.
  static bool on_pool_thread();
  static constexpr char kThreadName[] = "pathclear-pool";

  class Job;

  // A pool of at most `most_threads` threads beside its callers, owned by the calling
  // thread, which must not be one of another pool's; `gates` says how long its threads look
  // for work before they sleep.
  explicit ThreadPool(size_t most_threads = std::numeric_limits<size_t>::max(),
                      const PoolGates& gates = {});
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Ends every thread. Requires no pass to be running and no Job of this pool to be alive.
  ~ThreadPool();

  // Runs task(0) .. task(count - 1), each once, on this thread and on up to count - 1 of
  // the pool's, and returns when all have returned. Tasks are begun in order of their
  // number, but any of them may run on any of the threads, and may wait for a task begun
  // before them (never for one begun after). When no thread can be had, all run here.
  // task must not throw.
  void run(size_t count, const std::function<void(size_t)>& task);

  // Runs body() on a thread of the pool, parked or (on the owner) new, at once; nullopt,
  // body not run, when no thread can be had (none parked off the owner, the pool has its
  // most, or the system has none or no memory for its stack). body must not throw.
  std::optional<Job> start(std::function<void()> body);

  // Starts threads until `parked` of them wait for work, or the pool has its most, or the
  // system gives no more. Requires the owner's thread.
  void start_threads(size_t parked);

  // Lets the pool have at most `most_threads` threads from now on, ending parked ones
  // beyond that. Requires the owner's thread, no pass to be running and no Job to be alive.
  void limit(size_t most_threads);

  // Ends the parked threads and gives their stacks back. Requires no pass to be running and
  // no Job to be alive.
  void end_parked();

  // Makes `stop` (null for none) the stop of this pool's run from now on, which the two
  // kinds of stop point below look at. Requires the owner's thread, before the run's first
  // pass.
  void watch_stop(RunStop* stop) { stop_ = stop; }

  // A stop point where the work that follows may be left undone, between slices of a task:
  // once the run is asked to stop, throws RunStopped on the owner's thread and returns true
  // on the pool's, whose task then returns at once; the pass it belongs to ends in a
  // stop_point() (run_tasks() has one). A pool's thread does not throw here, since an
  // exception is the only thing it would take from the heap. Otherwise false, having let
  // the stop poll() on the owner's thread. One atomic load; nothing without a stop.
  bool stop_here() const {
    if (stop_ == nullptr) return false;
    const bool mine = on_owner();
    if (stop_->requested()) {
      if (mine) throw RunStopped();
      return true;
    }
    if (mine) stop_->poll();
    return false;
  }

  // A stop point where what follows must not run once the run is asked to stop (it would
  // use the results of work left undone): throws RunStopped then, on any thread.
  void stop_point() const {
    if (stop_ != nullptr && stop_->requested()) throw RunStopped();
  }

  // Threads started so far, ended ones included.
  size_t threads_started() const { return started_.load(std::memory_order_relaxed); }

  // A moment of the pool's work, to compare with later (a number: taking it takes no
  // memory, on any thread).
  struct Tally {
    uint64_t stamp = 0;  // the pool's count of tallies, this one included
  };
  Tally tally() { return {stamp_.fetch_add(1, std::memory_order_acq_rel) + 1}; }
  // How many of the pool's threads joined a pass or began a job since `before` was taken
  // (a thread ended since is not counted).
  size_t threads_working_since(const Tally& before);

 private:
  struct Pass;

  // A thread of the pool.
  struct Worker {
    ThreadPool* pool = nullptr;      // the pool it belongs to
    std::atomic<uint32_t> state{0};  // what it is doing (see thread_pool.cc)
    Pass* pass = nullptr;            // the pass it is called to
    std::function<void()> body;      // the job it runs
    pthread_t thread{};              // the thread
    void* stack = nullptr;           // its stack's mapping, the guard page first
    std::atomic<uint64_t> worked_at{0};  // the pool's tally count when it last joined a
                                         // pass or began a job
  };

  static void* enter(void* worker);
  // Takes tasks of `pass` until none is left, having called up to two more threads to it;
  // returns once those have left it too. `self` is the pool's thread doing so, if any.
  void join_pass(Pass& pass, Worker* self);
  // Calls a parked or new thread to `pass`; null when none can be had.
  Worker* call_to(Pass& pass);
  // A parked thread, or on the owner a new one, in state `state` with `pass` and `body`;
  // null when none can be had.
  Worker* get_worker(uint32_t state, Pass* pass, std::function<void()>& body);
  // A new thread, parked (and in idle_); null when the pool has its most or the system
  // gives none. Requires the owner's thread.
  Worker* new_worker();
  // Marks `worker` as working from now on, for threads_working_since().
  void note_working(Worker& worker) {
    worker.worked_at.store(stamp_.load(std::memory_order_acquire), std::memory_order_release);
  }
  bool on_owner() const { return pthread_equal(pthread_self(), owner_) != 0; }
  // Ends parked threads while the pool has more than `most_threads`, and makes that its
  // most when `set_most`.
  void keep_at_most(size_t most_threads, bool set_most);
  // Waits for a thread handed work to be done with it, and parks it.
  void park_when_done(Worker& worker);
  // Ends `worker`'s thread and frees its stack. Requires it to be parked.
  static void end(Worker& worker);

  std::mutex lock_;                               // guards the two lists
  std::vector<std::unique_ptr<Worker>> workers_;  // every thread that has not ended
  std::vector<Worker*> idle_;                     // the parked ones, of workers_
  std::atomic<size_t> started_{0};                // threads started so far
  std::atomic<uint64_t> stamp_{0};                // tallies taken so far
  size_t most_threads_;                           // the most alive at once (guarded)
  const pthread_t owner_;                         // the thread that starts threads
  const std::chrono::microseconds look_before_sleep_;  // how long a wait looks, then sleeps
  RunStop* stop_ = nullptr;                       // the run's stop, when it has one
};

// A job running on a thread of a pool. Destroying it (or wait()) waits for the job to end and
// parks the thread again.
class ThreadPool::Job {
 public:
  Job(Job&& other) noexcept : pool_(other.pool_), worker_(other.worker_) {
    other.worker_ = nullptr;
  }
  Job& operator=(Job&&) = delete;
  Job(const Job&) = delete;
  ~Job() { wait(); }

  // Returns once the job has ended. Afterwards this Job holds no thread.
  void wait();

 private:
  friend class ThreadPool;
  Job(ThreadPool* pool, Worker* worker) : pool_(pool), worker_(worker) {}

  ThreadPool* pool_;
  Worker* worker_;  // the thread running the job; nullptr once it has ended
};

}  // namespace pathclear

#endif  // PATHCLEAR_THREAD_POOL_H_
