// Running a few tasks side by side on a pool's threads, and how many CPUs there are.
#ifndef PATHCLEAR_TASKS_H_
#define PATHCLEAR_TASKS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <exception>
#include <functional>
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

// Into how many shares a pass over `items` is cut when up to `threads` threads may take
// one each and a share is worth a thread from `least` items on: 1 to max(threads, 1).
inline size_t shares(size_t items, size_t threads, size_t least) {
  const size_t worth = least == 0 ? items : items / least;
  return std::max<size_t>(1, std::min(threads, worth));
}

// Share k (0 <= k < shares) of the items first .. first + count - 1 when they are cut into
// `shares` runs of about equal length, in order: [begin, end).
inline std::pair<size_t, size_t> share_bounds(size_t count, size_t k, size_t shares,
                                              size_t first = 0) {
  return {first + count * k / shares, first + count * (k + 1) / shares};
}

// Runs task(0) .. task(count - 1) and returns once all are done, on this thread and, when
// `threaded` is set, on threads of `pool` (of a pool made for the call when `pool` is null)
// as ThreadPool::run() does: tasks begin in order, each on whichever thread comes first, and
// may wait for a task begun before them. A failure of any is thrown from here, the first in
// task order.
template <class Task>
void run_tasks(ThreadPool* pool, size_t count, bool threaded, Task&& task) {
  std::vector<std::exception_ptr> failures(count);
  const std::function<void(size_t)> attempt = [&](size_t k) {
    try {
      task(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  if (threaded && count > 1) {
    std::optional<ThreadPool> own;
    (pool != nullptr ? *pool : own.emplace()).run(count, attempt);
  } else {
    for (size_t k = 0; k < count; ++k) attempt(k);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Runs body() on `count` (>= 1) threads at once, for work whose threads wait on one another
// (at a barrier): here, and on count - 1 threads of `pool`, or of a pool made for the call
// when `pool` is null. Calls missing() here, before body(), for each of those threads that
// cannot be had. Returns once every body() has. body must not throw.
template <class Body, class Missing>
void run_together(ThreadPool* pool, size_t count, Body&& body, Missing&& missing) {
  std::optional<ThreadPool> own;
  if (count > 1 && pool == nullptr) pool = &own.emplace();
  std::vector<ThreadPool::Job> helpers;
  helpers.reserve(count > 0 ? count - 1 : 0);
  for (size_t k = 1; k < count; ++k) {
    try {
      helpers.push_back(pool->start([&body] { body(); }));
    } catch (const std::exception&) {
      missing();
    }
  }
  body();
}  // the helpers are waited for as they go

}  // namespace pathclear

#endif  // PATHCLEAR_TASKS_H_
