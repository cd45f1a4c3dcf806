// Running a few tasks side by side on threads of their own, and how many CPUs there are.
#ifndef PATHCLEAR_TASKS_H_
#define PATHCLEAR_TASKS_H_

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace pathclear {

// CPUs this process may run on; 1 when that cannot be found out.
int available_cpus();

// Unmaps the stacks that ended LeanThreads left for the next ones. Requires no LeanThread to
// be starting meanwhile.
void release_thread_stacks();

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

// A thread with a small stack, for work whose calls do not nest deeply. Each costs little
// address space, which the system counts against a cap on it even when the stack is never
// touched; an ordinary thread reserves 8 MiB or more.
class LeanThread {
 public:
  static constexpr size_t kStackBytes = size_t{512} << 10;  // the stack of each

  // Starts body() on a thread of its own. Throws std::system_error when the system has no
  // thread to give. body must not throw.
  explicit LeanThread(std::function<void()> body);
  LeanThread(const LeanThread&) = delete;
  LeanThread& operator=(const LeanThread&) = delete;
  // Waits for body() to return.
  ~LeanThread();

 private:
  static void* enter(void* self);

  std::function<void()> body_;  // what the thread runs
  void* stack_ = nullptr;       // its stack, below it a guard page; kept for a later thread
                                // once this one has ended
  pthread_t thread_{};          // the thread
};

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
  std::vector<std::unique_ptr<LeanThread>> helpers(count);
  for (size_t k = 1; k < count && threaded; ++k) {
    try {
      helpers[k] = std::make_unique<LeanThread>([&attempt, k] { attempt(k); });
    } catch (const std::exception&) {
      // No thread to be had, or no memory to start one: this task runs here.
    }
  }
  attempt(0);
  for (size_t k = 1; k < count; ++k) {
    if (helpers[k] != nullptr) {
      helpers[k].reset();  // waits for it
    } else {
      attempt(k);
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}


// Makes `table` n copies of `value`. With shares > 1 its memory is first written by up to
// that many threads side by side, each on its own run of whole 2 MiB pages: a table is fresh
// memory, and the system zeroes each page as it is first written, which for tables of
// millions of entries takes longer than filling them. Afterwards table.size() == n.
template <class T>
void assign_in_slices(std::vector<T>& table, size_t n, const T& value, size_t shares) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (shares > 1 && table.capacity() < n) {
    std::vector<T>().swap(table);
    table.reserve(n);
    // Bytes of storage that holds no objects yet may be written as bytes.
    auto* const bytes = reinterpret_cast<unsigned char*>(table.data());
    const size_t size = n * sizeof(T);
    constexpr uintptr_t kPage = uintptr_t{2} << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t pages = (start + size + kPage - 1) / kPage - start / kPage;
    // A thread costs less to start than a page to zero, but not much less.
    const size_t threads = std::min<size_t>(shares, pages);
    run_tasks(threads, threads > 1, [&](size_t k) {
      const auto [first, last] = share_bounds(pages, k, threads, start / kPage);
      const uintptr_t from = std::max(first * kPage, start);
      const uintptr_t to = std::min(last * kPage, start + size);
      if (from < to) std::memset(bytes + (from - start), 0, to - from);
    });
  }
  table.assign(n, value);
}

}  // namespace pathclear

#endif  // PATHCLEAR_TASKS_H_
