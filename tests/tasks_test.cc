// Tasks run side by side: each once, failures handed back in task order, threads reused.
#include "tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pathclear {
namespace {

// Every task runs exactly once, threaded or not, however many there are.
TEST(RunTasks, EveryTaskRunsOnce) {
  for (const bool threaded : {false, true}) {
    for (const size_t count : {size_t{1}, size_t{2}, size_t{5}}) {
      std::vector<std::atomic<int>> runs(count);
      run_tasks(count, threaded, [&](size_t k) { ++runs[k]; });
      for (size_t k = 0; k < count; ++k) {
        EXPECT_EQ(runs[k].load(), 1)
            << "task " << k << " of " << count << (threaded ? ", threaded" : "");
      }
    }
  }
}

// The failure of the first failing task in task order comes back, once every task is done.
TEST(RunTasks, FirstFailureInTaskOrderIsThrown) {
  for (const bool threaded : {false, true}) {
    std::atomic<int> finished{0};
    try {
      run_tasks(4, threaded, [&](size_t k) {
        ++finished;
        if (k >= 2) throw std::runtime_error("task " + std::to_string(k));
      });
      ADD_FAILURE() << "no failure thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 2");
    }
    EXPECT_EQ(finished.load(), 4);
  }
}

// Threads that have run a task are used again by the next tasks rather than started anew,
// and while tasks run side by side each has a thread of its own.
TEST(RunTasks, ThreadsAreReused) {
  std::mutex mutex;
  std::set<std::thread::id> first_threads;
  std::atomic<int> waiting{0};
  // Tasks 1 and 2 wait for each other, so they must be on different threads.
  run_tasks(3, true, [&](size_t k) {
    if (k == 0) return;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      first_threads.insert(std::this_thread::get_id());
    }
    ++waiting;
    while (waiting.load() < 2) std::this_thread::yield();
  });
  ASSERT_EQ(first_threads.size(), 2u);
  EXPECT_EQ(first_threads.count(std::this_thread::get_id()), 0u);
  for (int again = 0; again < 5; ++again) {
    std::set<std::thread::id> threads;
    run_tasks(3, true, [&](size_t k) {
      if (k == 0) return;
      const std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (const std::thread::id id : threads) {
      EXPECT_EQ(first_threads.count(id), 1u) << "a new thread was started, round " << again;
    }
  }
}

}  // namespace
}  // namespace pathclear
