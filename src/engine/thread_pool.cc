#include "engine/thread_pool.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>

namespace pathclear {

// The tasks of one run() and how far they have been taken.
struct ThreadPool::Pass {
  size_t count;                               // tasks in all
  const std::function<void(size_t)>* task;    // what each does
  std::atomic<size_t> next{0};                // the next task to take
  std::atomic<size_t> helpers{0};             // threads called to the pass so far
};

namespace {

// What a thread of the pool is doing: Worker::state, with kSleeping added while a thread
// sleeps until it changes.
enum State : uint32_t {
  kParked = 0,   // waiting to be called
  kCalled = 1,   // called to a pass, which it has not joined yet (the caller may call it back)
  kInPass = 2,   // taking part in a pass
  kRunning = 3,  // running a job
  kEnding = 4,   // told to end
};
constexpr uint32_t kSleeping = uint32_t{1} << 31;

// How long a thread looks for a change before it sleeps until told. Passes follow one
// another within microseconds, but a thread that looks for long keeps a CPU from the
// threads at work, which on a machine whose CPUs are shared (a virtual machine's) slows
// them more than a wake-up costs.
constexpr auto kLookBeforeSleeping = std::chrono::microseconds(10);

// Threads each thread that joins a pass calls to it.
constexpr size_t kCallsPerThread = 2;

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The futex is the atomic's own word, a plain 32-bit integer.
uint32_t* futex_word(std::atomic<uint32_t>& word) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return reinterpret_cast<uint32_t*>(&word);
}

// Waits until `state` holds a State that `wanted` accepts and returns it: looks for a while,
// then marks the state kSleeping and sleeps until it changes.
template <class Wanted>
uint32_t wait_for(std::atomic<uint32_t>& state, Wanted wanted) {
  uint32_t now = state.load(std::memory_order_acquire) & ~kSleeping;
  if (wanted(now)) return now;
  const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
  for (uint32_t looks = 1;; ++looks) {
    pause_briefly();
    now = state.load(std::memory_order_acquire) & ~kSleeping;
    if (wanted(now)) return now;
    if (looks % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  for (;;) {
    uint32_t seen = state.load(std::memory_order_acquire);
    if (wanted(seen & ~kSleeping)) return seen & ~kSleeping;
    if ((seen & kSleeping) == 0 &&
        !state.compare_exchange_weak(seen, seen | kSleeping, std::memory_order_acq_rel)) {
      continue;  // changed meanwhile: look again
    }
    ::syscall(SYS_futex, futex_word(state), FUTEX_WAIT_PRIVATE, seen | kSleeping, nullptr,
              nullptr, 0);
  }
}

void wake_sleepers(std::atomic<uint32_t>& state) {
  ::syscall(SYS_futex, futex_word(state), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Sets `state` to `value` and wakes whoever sleeps on it; no system call when none does.
void set_state(std::atomic<uint32_t>& state, uint32_t value) {
  if ((state.exchange(value, std::memory_order_acq_rel) & kSleeping) != 0) wake_sleepers(state);
}

// Sets `state` from `from` to `to`, waking whoever sleeps on it; false, changing nothing,
// when it does not hold `from`.
bool change_state(std::atomic<uint32_t>& state, uint32_t from, uint32_t to) {
  uint32_t seen = state.load(std::memory_order_acquire);
  while ((seen & ~kSleeping) == from) {
    if (state.compare_exchange_weak(seen, to, std::memory_order_acq_rel)) {
      if ((seen & kSleeping) != 0) wake_sleepers(state);
      return true;
    }
  }
  return false;
}

size_t page_bytes() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// The bytes mapped for a stack: the stack and a guard page below it.
size_t mapped_bytes() { return ThreadPool::kStackBytes + page_bytes(); }

}  // namespace

ThreadPool::~ThreadPool() { end_parked(); }

void ThreadPool::run(size_t count, const std::function<void(size_t)>& task) {
  Pass pass{count, &task};
  take_part(pass, nullptr);
}

ThreadPool::Job ThreadPool::start(std::function<void()> body) {
  return Job(this, get_worker(kRunning, nullptr, std::move(body), true));
}

ThreadPool::Tally ThreadPool::tally() {
  Tally now;
  const std::lock_guard<std::mutex> hold(lock_);
  now.done.reserve(workers_.size());
  for (const std::unique_ptr<Worker>& worker : workers_) {
    now.done.emplace_back(worker.get(), worker->worked.load(std::memory_order_relaxed));
  }
  return now;
}

size_t ThreadPool::threads_working_since(const Tally& before) {
  size_t working = 0;
  const std::lock_guard<std::mutex> hold(lock_);
  for (const std::unique_ptr<Worker>& worker : workers_) {
    uint64_t then = 0;  // a thread started since had done nothing before
    for (const auto& [thread, done] : before.done) {
      if (thread == worker.get()) then = done;
    }
    working += worker->worked.load(std::memory_order_relaxed) > then;
  }
  return working;
}

void ThreadPool::take_part(Pass& pass, Worker* self) {
  Worker* called[kCallsPerThread] = {};
  size_t calls = 0;
  bool first = true;
  for (size_t k; (k = pass.next.fetch_add(1, std::memory_order_relaxed)) < pass.count;) {
    // Called before the first task, so that they come while it runs; only as many as there
    // are tasks left for.
    for (; first && calls < kCallsPerThread && k + 1 + calls < pass.count; ++calls) {
      called[calls] = call_to(pass);
      if (called[calls] == nullptr) break;
    }
    if (first && self != nullptr) self->worked.fetch_add(1, std::memory_order_relaxed);
    first = false;
    (*pass.task)(k);
  }
  for (size_t i = 0; i < calls; ++i) {
    // One that has not joined yet is called back; one that has is waited for.
    if (change_state(called[i]->state, kCalled, kParked)) {
      const std::lock_guard<std::mutex> hold(lock_);
      idle_.push_back(called[i]);  // within the capacity reserved when it was made
    } else {
      park_when_done(*called[i]);
    }
  }
}

ThreadPool::Worker* ThreadPool::call_to(Pass& pass) {
  if (pass.helpers.fetch_add(1, std::memory_order_relaxed) + 1 >= pass.count) return nullptr;
  return get_worker(kCalled, &pass, {}, false);
}

ThreadPool::Worker* ThreadPool::get_worker(uint32_t state, Pass* pass,
                                           std::function<void()> body, bool or_throw) {
  Worker* parked = nullptr;
  std::unique_ptr<Worker> fresh;
  try {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!idle_.empty()) {
        parked = idle_.back();
        idle_.pop_back();
      } else if (workers_.size() >= most_threads_) {
        if (or_throw) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        return nullptr;
      } else {
        // Room for a new thread in both lists up front, so that parking it cannot fail.
        workers_.reserve(workers_.size() + 1);
        idle_.reserve(workers_.size() + 1);
      }
    }
    if (parked == nullptr) fresh = std::make_unique<Worker>();
  } catch (const std::bad_alloc&) {
    if (or_throw) throw;
    return nullptr;
  }
  if (parked != nullptr) {
    parked->pass = pass;
    parked->body = std::move(body);
    set_state(parked->state, state);
    return parked;
  }
  fresh->pool = this;
  fresh->pass = pass;
  fresh->body = std::move(body);
  fresh->state.store(state, std::memory_order_relaxed);
  // The stack is the pool's own, so that its address space is given back when the thread
  // ends, not kept for later threads as the system's library would keep it.
  fresh->stack = ::mmap(nullptr, mapped_bytes(), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (fresh->stack == MAP_FAILED) {
    if (!or_throw) return nullptr;
    throw std::system_error(errno, std::generic_category(), "no stack for a thread");
  }
  // The lowest page stays unreadable, so that a stack overflow faults at once.
  ::mprotect(fresh->stack, page_bytes(), PROT_NONE);
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstack(&attributes, static_cast<char*>(fresh->stack) + page_bytes(),
                                  kStackBytes);
    if (error == 0) error = pthread_create(&fresh->thread, &attributes, &enter, fresh.get());
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    ::munmap(fresh->stack, mapped_bytes());
    if (!or_throw) return nullptr;
    throw std::system_error(error, std::generic_category(), "no thread");
  }
  started_.fetch_add(1, std::memory_order_relaxed);
  Worker* const worker = fresh.get();
  const std::lock_guard<std::mutex> hold(lock_);
  workers_.push_back(std::move(fresh));  // reserved above
  return worker;
}

void ThreadPool::park_when_done(Worker& worker) {
  wait_for(worker.state, [](uint32_t s) { return s == kParked; });
  const std::lock_guard<std::mutex> hold(lock_);
  idle_.push_back(&worker);  // within the capacity reserved when it was made
}

void ThreadPool::end_parked() {
  const std::lock_guard<std::mutex> hold(lock_);
  for (Worker* worker : idle_) {
    end(*worker);
    std::erase_if(workers_,
                  [worker](const std::unique_ptr<Worker>& w) { return w.get() == worker; });
  }
  idle_.clear();
}

void ThreadPool::end(Worker& worker) {
  set_state(worker.state, kEnding);
  pthread_join(worker.thread, nullptr);
  ::munmap(worker.stack, mapped_bytes());
}

void* ThreadPool::enter(void* opaque) {
  Worker& worker = *static_cast<Worker*>(opaque);
  for (;;) {
    switch (wait_for(worker.state, [](uint32_t s) { return s != kParked; })) {
      case kEnding:
        return nullptr;
      case kCalled:
        // The thread that called it may have called it back meanwhile.
        if (change_state(worker.state, kCalled, kInPass)) {
          worker.pool->take_part(*worker.pass, &worker);
          set_state(worker.state, kParked);
        }
        break;
      case kRunning:
        worker.worked.fetch_add(1, std::memory_order_relaxed);
        worker.body();
        worker.body = nullptr;  // what it captured is let go before the job counts as ended
        set_state(worker.state, kParked);
        break;
      default:
        std::terminate();  // no other state is set while it waits
    }
  }
}

void ThreadPool::Job::wait() {
  if (worker_ == nullptr) return;
  pool_->park_when_done(*worker_);
  worker_ = nullptr;
}

}  // namespace pathclear
