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
#include <optional>
#include <string>
#include <thread>

#include "engine/run_monitor.h"

namespace pathclear {

// The phase's name as --stats and the progress line show it: "reading", "layout",
// "sorting by time", "sweep", "output".
const char* phase_name(Phase phase);

// What a signal handler needs to erase the progress line before the program dies: where it
// is drawn and how wide it is now. The program keeps one for the line of its run.
struct ProgressScreen {
  std::atomic<int> fd{-1};         // where the line is drawn; -1 while none is
  std::atomic<size_t> width{0};    // characters of the line on the terminal, at most
  std::atomic<bool> closed{false};  // set by erase_progress_line(): draw no more
};

// Erases the line `screen` tells of and stops it from being drawn again. Only writes to a
// descriptor and reads and stores atomics, so a signal handler may call it.
void erase_progress_line(ProgressScreen& screen);

// The line is redrawn at most this often, unless told otherwise.
inline constexpr std::chrono::milliseconds kRedrawEvery{100};

// How long a phase's fraction done must have been watched before the time it has left is guessed.
inline constexpr std::chrono::milliseconds kEstimateAfter{2000};

// The seconds a phase has left, guessed from how its fraction done grew: it was
// `fraction_then` (0 to 1) `watched` seconds ago and is `fraction_now`; the rest goes at the
// same rate. Empty when no guess can be made: the fraction has not grown, or it is done.
std::optional<double> seconds_left(double fraction_then, double fraction_now, double watched);

// "about 7 s left", "about 3 min left": the guess rounded up.
std::string time_left_words(double seconds);

// A line drawn on a thread of its own, from `delay` after it is made and then at most once
// per `every` (ten times a second by default), for as long as it runs; the program's own
// threads only show phases and count times swept, which costs them nothing they would
// notice.
class ProgressLine {
 public:
  // Starts the line on `err_fd`. `in_fd` is the input: when it is a regular file, its offset
  // (or bytes_parsed(), when further) against its size gives how much of it has been read.
  // With a delay of 0 the line is drawn at once. A phase whose fraction done has been watched for
  // `estimate_after` shows the time it has left, once that can be guessed. When no thread
  // can be had, no line is drawn. `screen`, when not null, is kept up to date with the line
  // for a signal handler, and must outlive the line.
  ProgressLine(int err_fd, int in_fd, std::chrono::milliseconds delay,
               std::chrono::milliseconds every = kRedrawEvery,
               std::chrono::milliseconds estimate_after = kEstimateAfter,
               ProgressScreen* screen = nullptr);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { stop(); }

  // Shows `phase` as running or not; the line shows every running phase.
  void set_running(Phase phase, bool running) {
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
  using Clock = std::chrono::steady_clock;

  // The fraction done a phase had when the drawing thread first saw it running.
  struct FirstSeen {
    bool seen = false;
    Clock::time_point at{};
    double fraction = 0;
  };

  // The thread's work: draws the line whenever it changed, until stop().
  void draw_until_stopped(std::chrono::milliseconds delay);
  // The line as it stands at `now`, without the carriage return; empty between phases.
  // Notes in `seen` when each phase with a fraction done was first seen.
  std::string text(Clock::time_point now, std::array<FirstSeen, kPhases>& seen) const;
  // How far `phase` is, 0 to 1; empty when that is not known.
  std::optional<double> fraction_done(Phase phase) const;
  // Writes bytes to the line's descriptor; false when that failed.
  bool put(const std::string& bytes) const;

  int err_fd_;                            // where the line is drawn
  int in_fd_;                             // the input
  std::chrono::milliseconds every_;       // the least time between drawings
  std::chrono::milliseconds estimate_after_;  // watching before a guess of the time left
  ProgressScreen* screen_;                // kept up to date for a signal handler, or null
  uint64_t input_start_ = 0;              // its offset when the run began
  uint64_t input_bytes_ = 0;              // the bytes from there to its end; 0 when unknown
  std::atomic<unsigned> running_{0};      // a bit per running Phase
  std::atomic<int64_t> times_swept_{0};   // times swept so far, all threads together
  std::atomic<int64_t> bytes_parsed_{0};  // bytes parsed by a reader that does not seek
  size_t shown_ = 0;                      // characters of the line now on the terminal
  std::mutex mutex_;                      // guards stopping_
  std::condition_variable wake_;          // tells the thread of stop()
  bool stopping_ = false;                 // stop() has been called
  std::thread drawer_;                    // draws the line
};

}  // namespace pathclear

#endif  // PATHCLEAR_PROGRESS_H_
