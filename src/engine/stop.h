// A request, made on one thread, that the reading of the input on another stop; it also
// wakes a read that is waiting for a pipe to bring more.
#ifndef PATHCLEAR_STOP_H_
#define PATHCLEAR_STOP_H_

#include <atomic>
#include <exception>

namespace pathclear {

// What a reading that was asked to stop throws: not a fault of the input, only the news that
// its reader is no longer wanted.
class ReadingStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "reading stopped"; }
};

// Made before the reading starts, asked at most once, and read by the reader at every block.
class StopRequest {
 public:
  // Holds no request yet. Takes a descriptor of its own to wake a waiting read with; when
  // none can be had, wake_fd() is -1 and a read waiting for a pipe goes on waiting, so the
  // stop is seen at the next block instead.
  StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;
  ~StopRequest();

  // Asks the reader to stop; afterwards requested() is true and wake_fd() is readable.
  void request();

  // True once request() has been called, on any thread.
  bool requested() const { return requested_.load(std::memory_order_acquire); }

  // A descriptor that becomes readable when the stop is requested, to wait on beside the
  // input; -1 when there is none.
  int wake_fd() const { return wake_fd_; }

 private:
  std::atomic<bool> requested_{false};  // set once by request()
  int wake_fd_;                         // an event counter, raised by request()
};

}  // namespace pathclear

#endif  // PATHCLEAR_STOP_H_
