// Running a few tasks side by side on threads of their own, and how many CPUs and how much
// memory there are.
#ifndef PATHCLEAR_TASKS_H_
#define PATHCLEAR_TASKS_H_

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace pathclear {

// CPUs this process may run on; 1 when that cannot be found out.
int available_cpus();

// Bytes of memory the system could give now without swapping (MemAvailable of
// /proc/meminfo); 0 when that cannot be found out.
size_t available_memory();

// Into how many shares a pass over `items` is cut when up to `threads` threads may take
// one each and a share is worth a thread from `least` items on: 1 to max(threads, 1).
inline size_t shares(size_t items, size_t threads, size_t least) {
  const size_t worth = least == 0 ? items : items / least;
  return std::max<size_t>(1, std::min(threads, worth));
}

// Runs task(0) .. task(count - 1) and returns once all are done: task(0) here, the others on
// threads of their own when `threaded` is set (one that cannot get a thread runs here after
// task(0)). A failure of any is thrown from here, the first in task order.
template <class Task>
void run_tasks(size_t count, bool threaded, Task&& task) {
  std::vector<std::exception_ptr> failures(count);
  const auto attempt = [&](size_t k) {
    try {
      task(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers(count);
  for (size_t k = 1; k < count && threaded; ++k) {
    try {
      helpers[k] = std::thread(attempt, k);
    } catch (const std::system_error&) {
      // No thread to be had: this task runs here.
    }
  }
  attempt(0);
  for (size_t k = 1; k < count; ++k) {
    if (helpers[k].joinable()) {
      helpers[k].join();
    } else {
      attempt(k);
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace pathclear

#endif  // PATHCLEAR_TASKS_H_
