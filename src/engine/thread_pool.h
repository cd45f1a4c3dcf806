// A pool of threads kept for one run, so that its many short passes start no thread each.
#ifndef PATHCLEAR_THREAD_POOL_H_
#define PATHCLEAR_THREAD_POOL_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
// Invariants: each thread is parked (in idle_), called to a pass, taking part in one, running
// one job, or told to end; a thread called to a pass is waited for or called back by the
// thread that called it before that one leaves the pass, so a pass's state outlives every
// thread that can see it. The threads and their stacks end with the pool (or with
// end_parked()). The methods may be called from any thread, the pool's own included.
class ThreadPool {
 public:
  static constexpr size_t kStackBytes = size_t{512} << 10;  // the stack of each thread

  class Job;

  // A pool of at most `most_threads` threads beside its callers.
  explicit ThreadPool(size_t most_threads = std::numeric_limits<size_t>::max())
      : most_threads_(most_threads) {}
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

  // Runs body() on a thread of the pool, parked or new, at once. Throws std::system_error
  // when no thread can be had (the pool has its most, or the system has none or no memory
  // for its stack). body must not throw.
  Job start(std::function<void()> body);

  // Ends the parked threads and gives their stacks back, which a run starting over on one
  // thread may need. Requires no pass to be running and no Job to be alive.
  void end_parked();

  // Threads started so far, ended ones included.
  size_t threads_started() const { return started_.load(std::memory_order_relaxed); }

  // What the pool's threads have done so far, to compare with later.
  struct Tally {
    std::vector<std::pair<const void*, uint64_t>> done;  // (thread, its passes and jobs)
  };
  Tally tally();
  // How many of the pool's threads took a task of a pass or ran a job since `before` was
  // taken (a thread ended since is not counted).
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
    std::atomic<uint64_t> worked{0};  // passes it took a task of, and jobs it ran
  };

  static void* enter(void* worker);
  // Takes tasks of `pass` until none is left, having called up to two more threads to it;
  // returns once those have left it too. `self` is the pool's thread doing so, if any.
  void take_part(Pass& pass, Worker* self);
  // Calls a parked or new thread to `pass`; null when none can be had.
  Worker* call_to(Pass& pass);
  // A parked thread, or a new one in state `state` with `pass` and `body`; null when none can
  // be had and `or_throw` is not set.
  Worker* get_worker(uint32_t state, Pass* pass, std::function<void()> body, bool or_throw);
  // Waits for a thread handed work to be done with it, and parks it.
  void park_when_done(Worker& worker);
  // Ends `worker`'s thread and frees its stack. Requires it to be parked.
  static void end(Worker& worker);

  std::mutex lock_;                               // guards the two lists
  std::vector<std::unique_ptr<Worker>> workers_;  // every thread that has not ended
  std::vector<Worker*> idle_;                     // the parked ones, of workers_
  std::atomic<size_t> started_{0};                // threads started so far
  const size_t most_threads_;                     // the most alive at once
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
