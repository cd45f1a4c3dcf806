// Running a few tasks side by side on a pool's threads, and how many CPUs there are.
#ifndef PATHCLEAR_TASKS_H_
#define PATHCLEAR_TASKS_H_

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <memory>
#include <optional>
#include <utility>
#include <system_error>
#include <type_traits>
#include <vector>

#include "engine/thread_pool.h"

namespace pathclear {

// CPUs this process may run on; 1 when that cannot be found out.
int available_cpus();

// Into how many slices a pass over `items` is cut when up to `threads` threads may take
// one each and a slice is worth a thread from `least` items on: 1 to max(threads, 1).
inline size_t slice_count(size_t items, size_t threads, size_t least) {
  const size_t worth = least == 0 ? items : items / least;
  return std::max<size_t>(1, std::min(threads, worth));
}

// Slice k (0 <= k < slices) of the items first .. first + count - 1 when they are cut into
// `slices` slices of about equal length, in order: [begin, end).
inline std::pair<size_t, size_t> slice_bounds(size_t count, size_t k, size_t slices,
                                              size_t first = 0) {
  return {first + count * k / slices, first + count * (k + 1) / slices};
}

// The stop points of `pool`'s run (see ThreadPool); none when `pool` is null.
inline bool stop_here(const ThreadPool* pool) { return pool != nullptr && pool->stop_here(); }
inline void stop_point(const ThreadPool* pool) {
  if (pool != nullptr) pool->stop_point();
}

// Runs task(0) .. task(count - 1) and returns once all are done, on this thread and, when
// `threaded` is set, on threads of `pool` (of a pool made for the call when `pool` is null)
// as ThreadPool::run() does: tasks begin in order, each on whichever thread comes first, and
// may wait for a task begun before them. A failure of any is thrown from here, the first in
// task order. Each task begins at a stop point of `pool` (stop_here()), and the pass ends at
// one (stop_point()): once the run is asked to stop, the tasks not yet begun are left out
// and this throws RunStopped. Takes no memory from the heap, so that it may run on a pool's
// thread (see ThreadPool).
template <class Task>
void run_tasks(ThreadPool* pool, size_t count, bool threaded, Task&& task) {
  struct FirstFailure {
    ThreadPool* pool = nullptr;                         // whose stop points the tasks meet
    std::mutex lock;
    size_t task = std::numeric_limits<size_t>::max();  // the first failing task so far
    std::exception_ptr failure;                         // its failure
  } first;
  first.pool = pool;
  // Two references: small enough for the function to hold them in place.
  const std::function<void(size_t)> attempt = [&task, &first](size_t k) {
    try {
      if (stop_here(first.pool)) return;
      task(k);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(first.lock);
      if (k < first.task) {
        first.task = k;
        first.failure = std::current_exception();
      }
    }
  };
  if (threaded && count > 1) {
    std::optional<ThreadPool> own;
    (pool != nullptr ? *pool : own.emplace()).run(count, attempt);
  } else {
    for (size_t k = 0; k < count; ++k) attempt(k);
  }
  if (first.failure) std::rethrow_exception(first.failure);
  stop_point(pool);  // tasks may have been left out, or have returned early
}

// Threads meeting between the steps of work they share, as at a std::barrier, but with no
// memory from the heap (a std::barrier takes some for its state), so that a pool's threads
// may make one: once the expected threads have all arrived, the last runs completion(),
// then all go on.
//
// Invariants: 0 < pending_ <= expected_ between phases, unless every thread has dropped.
template <class Completion>
class Barrier {
 public:
  // A barrier for `expected` threads (>= 1).
  Barrier(size_t expected, Completion completion)
      : expected_(expected), pending_(expected), completion_(std::move(completion)) {}

  // Arrives, and returns once the phase is over.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> hold(lock_);
    const uint64_t phase = phase_;
    if (arrive()) {
      hold.unlock();
      ended_.notify_all();
      return;
    }
    ended_.wait(hold, [&] { return phase_ != phase; });
  }

  // Arrives without waiting, and is not expected in later phases.
  void arrive_and_drop() {
    std::unique_lock<std::mutex> hold(lock_);
    --expected_;
    if (arrive()) {
      hold.unlock();
      ended_.notify_all();
    }
  }

 private:
  // One more has arrived: ends the phase when it is the last (true then). Under lock_.
  bool arrive() {
    if (--pending_ > 0) return false;
    completion_();
    pending_ = expected_;
    ++phase_;
    return true;
  }

  std::mutex lock_;
  std::condition_variable ended_;  // a phase is over
  size_t expected_;                // threads expected in later phases
  size_t pending_;                 // threads yet to arrive in this phase
  uint64_t phase_ = 0;             // phases over so far
  Completion completion_;
};

namespace detail {

// body() here once `helpers` more threads of `pool` run it too, or missing() was called
// for those that cannot be had; each thread is waited for on the way back. Keeps its jobs
// on the stack, not the heap (see run_tasks()).
template <class Body, class Missing>
void run_with_helpers(ThreadPool& pool, size_t helpers, Body& body, Missing& missing) {
  if (helpers == 0) {
    body();
    return;
  }
  const std::optional<ThreadPool::Job> job = pool.start([&body] { body(); });
  if (!job) missing();
  run_with_helpers(pool, helpers - 1, body, missing);
}

}  // namespace detail

// Runs body() on `count` (>= 1) threads at once, for work whose threads wait on one another
// (at a barrier): here, and on count - 1 threads of `pool`, or of a pool made for the call
// when `pool` is null. Calls missing() here, before body(), for each of those threads that
// cannot be had. Returns once every body() has. body must not throw. Takes no memory from
// the heap but a pool's (see run_tasks()).
template <class Body, class Missing>
void run_together(ThreadPool* pool, size_t count, Body&& body, Missing&& missing) {
  std::optional<ThreadPool> own;
  if (count > 1 && pool == nullptr) pool = &own.emplace();
  if (count <= 1) {
    body();
    return;
  }
  detail::run_with_helpers(*pool, count - 1, body, missing);
}

}  // namespace pathclear

#endif  // PATHCLEAR_TASKS_H_
