#include "engine/stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pathclear {

StopRequest::StopRequest() : wake_fd_(::eventfd(0, EFD_CLOEXEC)) {}

StopRequest::~StopRequest() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void StopRequest::request() {
  requested_.store(true, std::memory_order_release);
  if (wake_fd_ < 0) return;
  // The counter cannot overflow after one raise, so the write only fails if interrupted.
  const uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace pathclear
