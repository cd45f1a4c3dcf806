#include "tasks.h"

#include <sched.h>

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
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, kStackBytes);
    if (error == 0) error = pthread_create(&thread_, &attributes, &LeanThread::enter, this);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "no thread");
}

LeanThread::~LeanThread() { pthread_join(thread_, nullptr); }

void* LeanThread::enter(void* self) {
  static_cast<LeanThread*>(self)->body_();
  return nullptr;
}

}  // namespace pathclear
