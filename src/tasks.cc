#include "tasks.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <system_error>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace pathclear {

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

namespace {

// Stacks of threads that have ended, kept for the next threads: mapping one anew costs three
// system calls and its first page faults, which a run of many short passes would pay each
// time. glibc keeps such a cache too, but only release_thread_stacks() empties this one.
class StackCache {
 public:
  static constexpr size_t kMost = 64;  // stacks kept at most

  // A stack of LeanThread::kStackBytes above a guard page; nullptr when none can be mapped.
  void* take() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!free_.empty()) {
        void* stack = free_.back();
        free_.pop_back();
        return stack;
      }
    }
    void* stack = mmap(nullptr, mapped_bytes(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return nullptr;
    // The lowest page stays unreadable, so that a stack overflow faults at once.
    mprotect(stack, page(), PROT_NONE);
    return stack;
  }

  // Keeps a stack that take() gave for the next thread, or unmaps it.
  void give_back(void* stack) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (free_.size() < kMost) {
        try {
          free_.push_back(stack);
          return;
        } catch (const std::bad_alloc&) {
          // No room to keep it: unmapped below.
        }
      }
    }
    munmap(stack, mapped_bytes());
  }

  // Unmaps every stack kept.
  void release() {
    const std::lock_guard<std::mutex> hold(lock_);
    for (void* stack : free_) munmap(stack, mapped_bytes());
    free_.clear();
  }

  static size_t page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  static size_t mapped_bytes() { return LeanThread::kStackBytes + page(); }

 private:
  std::mutex lock_;
  std::vector<void*> free_;
};

StackCache& stack_cache() {
  static StackCache cache;
  return cache;
}

}  // namespace

LeanThread::LeanThread(std::function<void()> body) : body_(std::move(body)) {
  // The stack is the program's own, so that release_thread_stacks() can give its address
  // space back, which a run starting over on one thread may need.
  stack_ = stack_cache().take();
  if (stack_ == nullptr) {
    throw std::system_error(errno, std::generic_category(), "no stack for a thread");
  }
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstack(&attributes, static_cast<char*>(stack_) + StackCache::page(),
                                  kStackBytes);
    if (error == 0) error = pthread_create(&thread_, &attributes, &LeanThread::enter, this);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    stack_cache().give_back(stack_);
    throw std::system_error(error, std::generic_category(), "no thread");
  }
}

LeanThread::~LeanThread() {
  pthread_join(thread_, nullptr);
  stack_cache().give_back(stack_);
}

void release_thread_stacks() { stack_cache().release(); }

void* LeanThread::enter(void* self) {
  static_cast<LeanThread*>(self)->body_();
  return nullptr;
}

}  // namespace pathclear
