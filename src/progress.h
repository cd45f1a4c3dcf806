// The progress line: one line on standard error that shows the running phases of a run, and
// how far along they are where that is known, redrawn in place and erased at the end.
#ifndef PATHCLEAR_PROGRESS_H_
#define PATHCLEAR_PROGRESS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "report.h"

namespace pathclear {

// A line drawn on a thread of its own, from `delay` after it is made and then at most ten
// times a second, for as long as it runs; the program's own threads only mark phases and
// count times swept, which costs them nothing they would notice.
class ProgressLine {
 public:
  // Starts the line on `err_fd`. `in_fd` is the input: when it is a regular file, its offset
  // (or bytes_parsed(), when further) against its size gives how much of it has been read.
  // With a delay of 0 the line is drawn at once. When no thread can be had, no line is
  // drawn.
  ProgressLine(int err_fd, int in_fd, std::chrono::milliseconds delay);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { stop(); }

  // Marks `phase` as running or not; the line shows every running phase.
  void mark(Phase phase, bool running) {
    const unsigned bit = 1u << static_cast<unsigned>(phase);
    if (running) {
      running_.fetch_or(bit, std::memory_order_relaxed);
    } else {
      running_.fetch_and(~bit, std::memory_order_relaxed);
    }
  }

  // Where a reader that leaves the input's offset as it is (the parse in chunks) adds up the
  // bytes it has parsed, from the offset the run began at.
  std::atomic<int64_t>& bytes_parsed() { return bytes_parsed_; }

  // Where the sweep adds up the times it has swept, out of all the sweep's times.
  std::atomic<int64_t>& times_swept() { return times_swept_; }

  // Stops drawing and erases the line, so that whatever is written next starts on a clean
  // line. Afterwards nothing more is drawn; calling it again does nothing.
  void stop();

 private:
  // The thread's work: draws the line whenever it changed, until stop().
  void draw_until_stopped(std::chrono::milliseconds delay);
  // The line as it stands now, without the carriage return; empty between phases.
  std::string text() const;
  // Writes bytes to the line's descriptor; false when that failed.
  bool put(const std::string& bytes) const;

  int err_fd_;                            // where the line is drawn
  int in_fd_;                             // the input
  uint64_t input_start_ = 0;              // its offset when the run began
  uint64_t input_bytes_ = 0;              // the bytes from there to its end; 0 when unknown
  std::atomic<unsigned> running_{0};      // a bit per running Phase
  std::atomic<int64_t> times_swept_{0};   // times swept so far, all parts together
  std::atomic<int64_t> bytes_parsed_{0};  // bytes parsed by a reader that does not seek
  size_t shown_ = 0;                      // characters of the line now on the terminal
  std::mutex mutex_;                      // guards stopping_
  std::condition_variable wake_;          // tells the thread of stop()
  bool stopping_ = false;                 // stop() has been called
  std::thread drawer_;                    // draws the line
};

}  // namespace pathclear

#endif  // PATHCLEAR_PROGRESS_H_
