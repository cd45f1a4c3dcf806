#include "engine/thread_pool.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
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
  kInPass = 2,   // working in a pass
  kRunning = 3,  // running a job
  kEnding = 4,   // told to end
};
constexpr uint32_t kSleeping = uint32_t{1} << 31;

// Threads each thread that joins a pass calls to it. A fixed fact of the pool, not a size
// to tune: it is the cost the header promises (a pass of tiny tasks costs two wake-ups, a
// long one has every thread within a few rounds of calls), every count runs the same code,
// and it bounds an array on the stack of a thread that takes nothing from the heap.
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

// Waits until `state` holds a State that `wanted` accepts and returns it: looks for `look`
// (PoolGates::look_before_sleep_us), then flags the state kSleeping and sleeps until it
// changes. Why not look longer: passes follow one another within microseconds, but a thread
// that looks for long keeps a CPU from the threads at work, which on a machine whose CPUs
// are shared (a virtual machine's) slows them more than a wake-up costs.
template <class Wanted>
uint32_t wait_for(std::atomic<uint32_t>& state, Wanted wanted, std::chrono::microseconds look) {
  uint32_t now = state.load(std::memory_order_acquire) & ~kSleeping;
  if (wanted(now)) return now;
  const auto until = std::chrono::steady_clock::now() + look;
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

}  // namespace

ThreadPool::ThreadPool(size_t most_threads, const PoolGates& gates)
    : most_threads_(most_threads),
      owner_(pthread_self()),
      look_before_sleep_(std::max(gates.look_before_sleep_us, 0)) {}

ThreadPool::~ThreadPool() { end_parked(); }

size_t ThreadPool::thread_bytes() { return kStackBytes + page_bytes(); }

bool ThreadPool::on_pool_thread() {
  char name[16] = {};  // the longest a thread's name can be, its end included
  static_assert(sizeof kThreadName <= sizeof name);
  return pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
         std::memcmp(name, kThreadName, sizeof kThreadName) == 0;
}

void ThreadPool::run(size_t count, const std::function<void(size_t)>& task) {
  Pass pass{count, &task};
  join_pass(pass, nullptr);
}

std::optional<ThreadPool::Job> ThreadPool::start(std::function<void()> body) {
  Worker* const worker = get_worker(kRunning, nullptr, body);
  if (worker == nullptr) return std::nullopt;
  return Job(this, worker);
}

size_t ThreadPool::threads_working_since(const Tally& before) {
  size_t working = 0;
  const std::lock_guard<std::mutex> hold(lock_);
  for (const std::unique_ptr<Worker>& worker : workers_) {
    working += worker->worked_at.load(std::memory_order_acquire) >= before.stamp;
  }
  return working;
}

void ThreadPool::join_pass(Pass& pass, Worker* self) {
  // A pass of the owner's has the threads it may call started first: the threads it calls
  // call in parked ones only.
  if (self == nullptr && pass.count > 1 && on_owner()) start_threads(pass.count - 1);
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
    if (first && self != nullptr) note_working(*self);
    first = false;
    (*pass.task)(k);
  }
  for (size_t i = 0; i < calls; ++i) {
    // One that has not joined yet is called back; one that has is waited for.
    if (change_state(called[i]->state, kCalled, kParked)) {
      const std::lock_guard<std::mutex> hold(lock_);
      idle_.push_back(called[i]);  // within the room kept for every thread
    } else {
      park_when_done(*called[i]);
    }
  }
}

ThreadPool::Worker* ThreadPool::call_to(Pass& pass) {
  if (pass.helpers.fetch_add(1, std::memory_order_relaxed) + 1 >= pass.count) return nullptr;
  std::function<void()> none;
  return get_worker(kCalled, &pass, none);
}

void ThreadPool::start_threads(size_t parked) {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (idle_.size() >= parked || workers_.size() >= most_threads_) return;
    }
    if (new_worker() == nullptr) return;
  }
}

ThreadPool::Worker* ThreadPool::get_worker(uint32_t state, Pass* pass,
                                           std::function<void()>& body) {
  Worker* worker = nullptr;
  while (worker == nullptr) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!idle_.empty()) {
        worker = idle_.back();
        idle_.pop_back();
        break;
      }
    }
    if (!on_owner() || new_worker() == nullptr) return nullptr;
  }
  worker->pass = pass;
  worker->body = std::move(body);
  set_state(worker->state, state);
  return worker;
}

ThreadPool::Worker* ThreadPool::new_worker() {
  std::unique_ptr<Worker> fresh;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (workers_.size() >= most_threads_) return nullptr;
    try {
      // Room for it in both lists first, so that parking a thread never takes memory.
      workers_.reserve(workers_.size() + 1);
      idle_.reserve(workers_.size() + 1);
      fresh = std::make_unique<Worker>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  fresh->pool = this;
  // The stack is the pool's own, so that its address space is given back when the thread
  // ends, not kept for later threads as the system's library would keep it.
  fresh->stack = ::mmap(nullptr, thread_bytes(), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (fresh->stack == MAP_FAILED) return nullptr;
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
    ::munmap(fresh->stack, thread_bytes());
    return nullptr;
  }
  started_.fetch_add(1, std::memory_order_relaxed);
  Worker* const worker = fresh.get();
  const std::lock_guard<std::mutex> hold(lock_);
  workers_.push_back(std::move(fresh));  // in the room made above
  idle_.push_back(worker);
  return worker;
}

void ThreadPool::park_when_done(Worker& worker) {
  wait_for(worker.state, [](uint32_t s) { return s == kParked; }, look_before_sleep_);
  const std::lock_guard<std::mutex> hold(lock_);
  idle_.push_back(&worker);  // within the capacity reserved when it was made
}

void ThreadPool::end_parked() { keep_at_most(0, false); }

void ThreadPool::limit(size_t most_threads) { keep_at_most(most_threads, true); }

void ThreadPool::keep_at_most(size_t most_threads, bool set_most) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (set_most) most_threads_ = most_threads;
  while (workers_.size() > most_threads && !idle_.empty()) {
    Worker* const worker = idle_.back();
    idle_.pop_back();
    end(*worker);
    std::erase_if(workers_,
                  [worker](const std::unique_ptr<Worker>& w) { return w.get() == worker; });
  }
}

void ThreadPool::end(Worker& worker) {
  set_state(worker.state, kEnding);
  pthread_join(worker.thread, nullptr);
  ::munmap(worker.stack, thread_bytes());
}

void* ThreadPool::enter(void* opaque) {
  Worker& worker = *static_cast<Worker*>(opaque);
  pthread_setname_np(pthread_self(), kThreadName);  // see on_pool_thread()
  for (;;) {
    switch (wait_for(worker.state, [](uint32_t s) { return s != kParked; },
                     worker.pool->look_before_sleep_)) {
      case kEnding:
        return nullptr;
      case kCalled:
        // The thread that called it may have called it back meanwhile.
        if (change_state(worker.state, kCalled, kInPass)) {
          worker.pool->join_pass(*worker.pass, &worker);
          set_state(worker.state, kParked);
        }
        break;
      case kRunning:
        worker.pool->note_working(worker);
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
