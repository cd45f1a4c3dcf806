// Requests, made on one thread, that work on others stop: the reading of the input, which
// is also woken from a wait for a pipe to bring more, and a whole run, at its stop points.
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

// What a run that was asked to stop throws from its next stop point: not a fault, only the
// news that its answers are no longer wanted.
class RunStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// The stop of a whole run, asked for from any thread and looked at by the run's threads at
// its stop points, between slices of work (ThreadPool::stop_point()). At those the thread
// that owns the run also calls poll(), where the run's owner may tell of its progress.
class RunStop {
 public:
  RunStop() = default;
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;
  virtual ~RunStop() = default;

  // Asks the run to stop; afterwards requested() is true, on every thread.
  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }

  // True once request() has been called. One relaxed load: cheap enough for every slice.
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

  // Called on the run's owning thread at each stop point it passes that finds no stop
  // requested. Does nothing unless overridden; must not throw (an override that fails asks
  // for the stop instead).
  virtual void poll() noexcept {}

 private:
  std::atomic<bool> requested_{false};
};

}  // namespace pathclear

#endif  // PATHCLEAR_STOP_H_
