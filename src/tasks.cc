#include "tasks.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <system_error>
#include <utility>

namespace pathclear {

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

LeanThread::LeanThread(std::function<void()> body) : body_(std::move(body)) {
  // The stack is mapped here and unmapped once the thread is joined: glibc would keep a
  // stack of its own making for a later thread, address space that a run starting over on
  // one thread may need.
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  stack_ = mmap(nullptr, kStackBytes + page, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack_ == MAP_FAILED) {
    stack_ = nullptr;
    throw std::system_error(errno, std::generic_category(), "no stack for a thread");
  }
  // The lowest page stays unreadable, so that a stack overflow faults at once.
  mprotect(stack_, page, PROT_NONE);
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstack(&attributes, static_cast<char*>(stack_) + page, kStackBytes);
    if (error == 0) error = pthread_create(&thread_, &attributes, &LeanThread::enter, this);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    munmap(stack_, kStackBytes + page);
    throw std::system_error(error, std::generic_category(), "no thread");
  }
}

LeanThread::~LeanThread() {
  pthread_join(thread_, nullptr);
  munmap(stack_, kStackBytes + static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

void* LeanThread::enter(void* self) {
  static_cast<LeanThread*>(self)->body_();
  return nullptr;
}

}  // namespace pathclear
