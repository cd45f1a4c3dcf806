#include "tasks.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace pathclear {

namespace {

// How long a thread keeps looking before it sleeps on a condition: a thread put to sleep
// takes long to wake, far longer than the small jobs of a small input take, and a run hands
// out its jobs one stage right after another.
constexpr std::chrono::microseconds kLookBeforeSleep{100};

// Returns once flag is set, which is only ever done with `mutex` held and `changed`
// notified afterwards: looks for a while, giving way to other threads, then sleeps.
void await(const std::atomic<bool>& flag, std::mutex& mutex, std::condition_variable& changed) {
  const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
  while (!flag.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= until) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return flag.load(std::memory_order_acquire); });
      return;
    }
    std::this_thread::yield();
  }
}

// Sets flag with `mutex` held, so that a thread about to sleep in await() sees it, and
// wakes the threads waiting on `changed`.
void raise(std::atomic<bool>& flag, std::mutex& mutex, std::condition_variable& changed) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    flag.store(true, std::memory_order_release);
  }
  changed.notify_all();
}

}  // namespace

// A pooled thread and the job it is given. The job is written before has_job is raised and
// read after it is seen, and likewise the job's effects and done.
class Worker {
 public:
  std::mutex mutex;                  // held while a flag is raised
  std::condition_variable changed;   // a flag was raised
  std::function<void()> job;         // the job handed over
  std::atomic<bool> has_job{false};  // a job is waiting to be run
  std::atomic<bool> done{true};      // the job last handed over has been run
  Worker* next_idle = nullptr;       // the next idle worker, while this one is idle

  // What the thread does for the rest of the process: runs each job it is handed.
  void serve() {
    for (;;) {
      await(has_job, mutex, changed);
      has_job.store(false, std::memory_order_relaxed);
      const std::function<void()> now = std::move(job);
      job = nullptr;
      now();
      raise(done, mutex, changed);
    }
  }
};

namespace {

// The idle workers of the process, a stack linked through Worker::next_idle. Made once and
// never destroyed: its workers wait on it until the process ends.
struct Pool {
  std::mutex mutex;
  Worker* idle = nullptr;
};

Pool& pool() {
  static Pool* const shared = new Pool;
  return *shared;
}

// An idle worker, or a new one; nullptr when no thread can be had.
Worker* take_worker() {
  Pool& p = pool();
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (Worker* const worker = p.idle) {
      p.idle = worker->next_idle;
      worker->next_idle = nullptr;
      return worker;
    }
  }
  auto worker = std::make_unique<Worker>();
  try {
    std::thread(&Worker::serve, worker.get()).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return worker.release();  // lives as long as its thread, to the end of the process
}

// Puts a worker whose job is done back among the idle ones.
void give_back(Worker* worker) {
  Pool& p = pool();
  const std::lock_guard<std::mutex> lock(p.mutex);
  worker->next_idle = p.idle;
  p.idle = worker;
}

}  // namespace

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

Handoff::Handoff(std::function<void()> job) : worker_(take_worker()) {
  if (worker_ == nullptr) return;
  assert(worker_->done.load() && !worker_->has_job.load() && !worker_->job);
  worker_->job = std::move(job);
  worker_->done.store(false, std::memory_order_relaxed);
  raise(worker_->has_job, worker_->mutex, worker_->changed);
}

void Handoff::wait() {
  if (worker_ == nullptr) return;
  await(worker_->done, worker_->mutex, worker_->changed);
  give_back(worker_);
  worker_ = nullptr;
}

}  // namespace pathclear
