// The pool of threads: every task of a pass runs once, passes get the threads their tasks
// need, threads are kept for the next passes, and jobs run at once beside their caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "vm_size.h"
#include "engine/memory_budget.h"
#include "engine/table.h"
#include "engine/tasks.h"
#include "engine/thread_pool.h"

namespace pathclear {
namespace {

using std::chrono::steady_clock;

constexpr bool kSanitized = test::kAddressSanitizer || test::kThreadSanitizer;

// Waits until `count` reaches `target`; false after ten seconds, which only a pool that
// holds back threads the tasks need would take.
bool await_count(const std::atomic<size_t>& count, size_t target) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(10);
  while (count.load() < target) {
    if (steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ThreadPool, EveryTaskOfAPassRunsOnce) {
  ThreadPool pool;
  for (size_t count = 0; count <= 40; ++count) {
    std::vector<std::atomic<int>> runs(count);
    pool.run(count, [&](size_t k) { runs[k].fetch_add(1); });
    for (size_t k = 0; k < count; ++k) ASSERT_EQ(runs[k].load(), 1) << k << " of " << count;
  }
}

// Passes inside the tasks of a pass, on the same pool, from its own threads.
TEST(ThreadPool, NestedPassesRunEveryTask) {
  ThreadPool pool;
  std::vector<std::atomic<int>> runs(12 * 9);
  pool.run(12, [&](size_t outer) {
    pool.run(9, [&](size_t inner) { runs[outer * 9 + inner].fetch_add(1); });
  });
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

// A task may wait for one begun before it: each waits for the one before to finish.
TEST(ThreadPool, TasksMayWaitForEarlierOnes) {
  ThreadPool pool;
  constexpr size_t kTasks = 64;
  std::vector<std::atomic<bool>> done(kTasks);
  std::atomic<size_t> out_of_order{0};
  pool.run(kTasks, [&](size_t k) {
    if (k > 0) {
      const auto give_up = steady_clock::now() + std::chrono::seconds(10);
      while (!done[k - 1].load()) {
        if (steady_clock::now() > give_up) {
          out_of_order.fetch_add(1);
          break;
        }
        std::this_thread::yield();
      }
    }
    done[k].store(true);
  });
  EXPECT_EQ(out_of_order.load(), 0u);
}

// Tasks that can only finish once all of them have begun need a thread each: the pass
// calls them in, and later passes take the same threads again.
TEST(ThreadPool, PassGetsAThreadPerTaskAndKeepsThem) {
  ThreadPool pool;
  constexpr size_t kTasks = 5;
  for (int pass = 0; pass < 50; ++pass) {
    std::atomic<size_t> begun{0};
    std::atomic<size_t> stuck{0};
    pool.run(kTasks, [&](size_t) {
      begun.fetch_add(1);
      if (!await_count(begun, kTasks)) stuck.fetch_add(1);
    });
    ASSERT_EQ(stuck.load(), 0u) << "pass " << pass;
  }
  // One thread per task but the caller's, started once.
  EXPECT_EQ(pool.threads_started(), kTasks - 1);
}

TEST(ThreadPool, JobsRunBesideTheirCallerAndShareThreadsWithPasses) {
  ThreadPool pool;
  std::atomic<size_t> begun{0};
  std::atomic<size_t> stuck{0};
  {
    std::vector<std::optional<ThreadPool::Job>> jobs;
    for (int j = 0; j < 3; ++j) {
      jobs.push_back(pool.start([&] {
        begun.fetch_add(1);
        if (!await_count(begun, 4)) stuck.fetch_add(1);
      }));
      ASSERT_TRUE(jobs.back().has_value());
    }
    begun.fetch_add(1);
    EXPECT_TRUE(await_count(begun, 4));
  }  // the jobs are waited for here
  EXPECT_EQ(stuck.load(), 0u);
  std::atomic<int> runs{0};
  pool.run(4, [&](size_t) { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 4);
  EXPECT_EQ(pool.threads_started(), 3u);
}

TEST(ThreadPool, ParkedThreadsEndAndNewOnesStart) {
  ThreadPool pool;
  std::atomic<size_t> begun{0};
  pool.run(3, [&](size_t) {
    begun.fetch_add(1);
    await_count(begun, 3);
  });
  EXPECT_EQ(pool.threads_started(), 2u);
  pool.end_parked();
  begun.store(0);
  std::atomic<size_t> stuck{0};
  pool.run(3, [&](size_t) {
    begun.fetch_add(1);
    if (!await_count(begun, 3)) stuck.fetch_add(1);
  });
  EXPECT_EQ(stuck.load(), 0u);
  EXPECT_EQ(pool.threads_started(), 4u);
}

// Only the pool's owner starts threads (a thread that starts one takes memory from its
// heap): a pass begun on a thread of the pool takes parked ones only, and runs on its own
// thread when none is parked; start_threads() readies them for such passes.
TEST(ThreadPool, OnlyTheOwnerStartsThreads) {
  ThreadPool pool;
  // From a job, a pass of tasks that each record their thread.
  std::mutex lock;
  std::vector<std::thread::id> seen;
  {
    const std::optional<ThreadPool::Job> job = pool.start([&] {
      pool.run(8, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::lock_guard<std::mutex> hold(lock);
        if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end()) {
          seen.push_back(std::this_thread::get_id());
        }
      });
    });
    ASSERT_TRUE(job.has_value());
  }
  EXPECT_EQ(seen.size(), 1u) << "none parked: the job's thread runs the pass alone";
  EXPECT_EQ(pool.threads_started(), 1u);
  pool.start_threads(3);
  EXPECT_EQ(pool.threads_started(), 3u);
  // From a job again, a pass of tasks that can only finish once all have begun: the job's
  // thread and the two parked ones.
  std::atomic<size_t> stuck{0};
  {
    const std::optional<ThreadPool::Job> job = pool.start([&] {
      std::atomic<size_t> begun{0};
      pool.run(3, [&](size_t) {
        begun.fetch_add(1);
        if (!await_count(begun, 3)) stuck.fetch_add(1);
      });
    });
    ASSERT_TRUE(job.has_value());
  }
  EXPECT_EQ(stuck.load(), 0u);
  EXPECT_EQ(pool.threads_started(), 3u);
}

// VmSize of /proc/self/status, in bytes.
size_t vm_size_bytes() { return static_cast<size_t>(test::vm_size_kib()) * 1024; }

// All the address space a thread of the pool reserves is thread_bytes(), which the plan of a
// run counts per thread (memory_budget.h): its stack and guard page, no more, even once it
// has worked; and that comes back when it ends.
TEST(ThreadPool, ThreadsReserveTheirStacksOnly) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer maps memory of its own for each thread";
  constexpr size_t kThreads = 8;
  ThreadPool pool;
  const size_t before = vm_size_bytes();
  pool.start_threads(kThreads);
  ASSERT_EQ(pool.threads_started(), kThreads);
  std::atomic<size_t> begun{0};
  pool.run(kThreads + 1, [&](size_t) {
    begun.fetch_add(1);
    await_count(begun, kThreads + 1);
  });
  const size_t during = vm_size_bytes();
  EXPECT_GE(during, before + kThreads * ThreadPool::kStackBytes);
  // The threads' records, on the heap of the thread that made them, may take a page more.
  EXPECT_LE(during, before + kThreads * ThreadPool::thread_bytes() + (size_t{64} << 10));
  EXPECT_GE(thread_bytes(SizeGates{}.reading.chunk_bytes), ThreadPool::thread_bytes());
  pool.end_parked();
  EXPECT_LE(vm_size_bytes(), before + (size_t{64} << 10));
}

// A pool limited to fewer threads ends the parked ones beyond, and starts no more: a pass
// runs on the owner and as many as the limit lets.
TEST(ThreadPool, LimitHoldsTheThreads) {
  ThreadPool pool;
  pool.start_threads(4);
  ASSERT_EQ(pool.threads_started(), 4u);
  pool.limit(1);
  std::mutex lock;
  std::vector<std::thread::id> seen;
  pool.run(64, [&](size_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::lock_guard<std::mutex> hold(lock);
    if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end()) {
      seen.push_back(std::this_thread::get_id());
    }
  });
  EXPECT_LE(seen.size(), 2u);
  EXPECT_EQ(pool.threads_started(), 4u);
}

// A tally counts the threads of the pool that joined passes since it was taken, and only
// those.
TEST(ThreadPool, TallyCountsTheThreadsThatWorkedSince) {
  ThreadPool pool;
  const auto together = [&](size_t tasks) {
    std::atomic<size_t> begun{0};
    pool.run(tasks, [&](size_t) {
      begun.fetch_add(1);
      await_count(begun, tasks);
    });
  };
  together(4);
  const ThreadPool::Tally before = pool.tally();
  EXPECT_EQ(pool.threads_working_since(before), 0u);
  together(3);
  EXPECT_EQ(pool.threads_working_since(before), 2u);
  together(4);
  EXPECT_EQ(pool.threads_working_since(before), 3u);
}

// On a thread of a pool, a table takes nothing from the heap, however small: the C library
// would give the thread an arena of its own for it, 64 MiB of address space kept to the
// process's end. Off the pool, a small table comes from the heap, which is quicker.
TEST(ThreadPool, ItsThreadsTablesAreMappings) {
  EXPECT_FALSE(ThreadPool::on_pool_thread());
  Table<int32_t> here(10, 1);
  EXPECT_TRUE(TableMemory::from_heap(here.data()));
  ThreadPool pool;
  std::atomic<int> on_pool{0};
  std::atomic<int> mapped{0};
  {
    const std::optional<ThreadPool::Job> job = pool.start([&] {
      on_pool.store(ThreadPool::on_pool_thread() ? 1 : 0);
      Table<int32_t> small(10, 1);
      List<int64_t> grown;
      for (int64_t i = 0; i < 100; ++i) grown.push_back(i);
      mapped.store(!TableMemory::from_heap(small.data()) &&
                           !TableMemory::from_heap(grown.data()) && grown[99] == 99
                       ? 1
                       : 0);
    });
    ASSERT_TRUE(job.has_value());
  }
  EXPECT_EQ(on_pool.load(), 1);
  EXPECT_EQ(mapped.load(), 1);
}

// run_tasks() runs every task on one thread or several, with a pool or without, and throws
// the failure of the first failing task in task order once all have run.
TEST(RunTasks, RunsAllAndThrowsTheFirstFailure) {
  ThreadPool pool;
  for (ThreadPool* with : {&pool, static_cast<ThreadPool*>(nullptr)}) {
    for (const bool threaded : {false, true}) {
      std::vector<std::atomic<int>> runs(8);
      try {
        run_tasks(with, runs.size(), threaded, [&](size_t k) {
          runs[k].fetch_add(1);
          if (k == 3 || k == 6) throw std::runtime_error("task " + std::to_string(k));
        });
        ADD_FAILURE() << "no failure thrown";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 3");
      }
      for (size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 1) << k;
    }
  }
}

}  // namespace
}  // namespace pathclear
