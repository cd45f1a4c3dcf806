#include "cli/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "engine/common.h"

namespace pathclear {

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::kReading: return "reading";
    case Phase::kLayout: return "layout";
    case Phase::kFiling: return "sorting by time";
    case Phase::kSweep: return "sweep";
    case Phase::kOutput: return "output";
  }
  return "";
}

namespace {

// "43%": a fraction of 0 to 1 in whole hundredths, rounded down.
std::string percent(double fraction) {
  // The nudge keeps a fraction such as 0.29, which is a hair below it in binary, at 29.
  return std::to_string(std::min(static_cast<int>(fraction * 100 + 1e-9), 100)) + "%";
}

// Writes all of bytes to fd; false when that failed. Only calls write(2).
bool put_all(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, bytes + done, size - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Writes spaces over the `width` characters of a line on fd and goes back to its start:
// rather than a terminal's erase sequence, which not every terminal takes. Only calls
// write(2), so a signal handler may use it.
void blank_line(int fd, size_t width) {
  if (fd < 0 || width == 0) return;
  char blanks[128];
  blanks[0] = '\r';
  for (size_t k = 1; k < sizeof blanks; ++k) blanks[k] = ' ';
  for (bool first = true; width > 0; first = false) {
    const size_t start = first ? 0 : 1;  // the carriage return goes first, once
    const size_t take = std::min(width, sizeof blanks - 1);
    if (!put_all(fd, blanks + start, take + 1 - start)) return;
    width -= take;
  }
  (void)put_all(fd, "\r", 1);
}

}  // namespace

void erase_progress_line(ProgressScreen& screen) {
  screen.closed.store(true);
  blank_line(screen.fd.load(), screen.width.exchange(0));
}

std::optional<double> seconds_left(double fraction_then, double fraction_now, double watched) {
  if (!(fraction_now > fraction_then) || fraction_now >= 1 || watched <= 0) return std::nullopt;
  return watched * (1 - fraction_now) / (fraction_now - fraction_then);
}

std::string time_left_words(double seconds) {
  const auto whole = static_cast<int64_t>(std::ceil(std::max(seconds, 0.0)));
  if (whole < 100) return "about " + std::to_string(whole) + " s left";
  return "about " + std::to_string((whole + 59) / 60) + " min left";
}

ProgressLine::ProgressLine(int err_fd, int in_fd, std::chrono::milliseconds delay,
                           std::chrono::milliseconds every,
                           std::chrono::milliseconds estimate_after, ProgressScreen* screen)
    : err_fd_(err_fd),
      in_fd_(in_fd),
      every_(every),
      estimate_after_(estimate_after),
      screen_(screen) {
  if (screen_ != nullptr) {
    screen_->width.store(0);
    screen_->closed.store(false);
    screen_->fd.store(err_fd);
  }
  struct stat file {};
  if (::fstat(in_fd, &file) == 0 && S_ISREG(file.st_mode)) {
    const off_t at = ::lseek(in_fd, 0, SEEK_CUR);
    if (at >= 0 && at < file.st_size) {
      input_start_ = static_cast<uint64_t>(at);
      input_bytes_ = static_cast<uint64_t>(file.st_size - at);
    }
  }
  try {
    drawer_ = std::thread([this, delay] { draw_until_stopped(delay); });
  } catch (const std::system_error&) {
    // No thread to be had: the run goes on without its line.
  }
}

void ProgressLine::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (drawer_.joinable()) drawer_.join();
  if (screen_ != nullptr) {
    // As a signal would, once the drawing is over; after a signal's erasing, nothing is left.
    erase_progress_line(*screen_);
    screen_->fd.store(-1);
  } else {
    blank_line(err_fd_, shown_);
  }
  shown_ = 0;
}

void ProgressLine::draw_until_stopped(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string drawn;
  std::array<FirstSeen, kPhases> seen{};
  auto next = Clock::now() + delay;
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    const std::string line = text(Clock::now(), seen);
    if (!line.empty() && line != drawn) {
      // Spaces cover what a longer line before left.
      std::string bytes = "\r";
      bytes += line;
      if (line.size() < shown_) bytes.append(shown_ - line.size(), ' ');
      shown_ = std::max(shown_, line.size());
      if (screen_ != nullptr) {
        // A line erased by a signal is not drawn again, and the width is known before the
        // line is drawn: a signal between the two erases at most what was never drawn.
        if (screen_->closed.load()) return;
        screen_->width.store(shown_);
        if (screen_->closed.load()) {
          screen_->width.store(0);
          return;
        }
      }
      if (!put(bytes)) return;
      drawn = line;
    }
    next = Clock::now() + every_;
  }
}

std::optional<double> ProgressLine::fraction_done(Phase phase) const {
  if (phase == Phase::kReading && input_bytes_ > 0) {
    // The reader moves the offset it shares with this descriptor; looking does not.
    const off_t at = ::lseek(in_fd_, 0, SEEK_CUR);
    if (at < 0) return std::nullopt;
    const auto offset = static_cast<uint64_t>(at);
    const auto parsed = static_cast<uint64_t>(
        std::max<int64_t>(bytes_parsed_.load(std::memory_order_relaxed), 0));
    const uint64_t done = std::max(offset > input_start_ ? offset - input_start_ : 0, parsed);
    return std::min(static_cast<double>(done) / static_cast<double>(input_bytes_), 1.0);
  }
  if (phase == Phase::kSweep) {
    const int64_t swept = std::max<int64_t>(times_swept_.load(std::memory_order_relaxed), 0);
    return std::min(static_cast<double>(swept) / (kLastTime - kFirstTime + 1), 1.0);
  }
  return std::nullopt;
}

std::string ProgressLine::text(Clock::time_point now,
                               std::array<FirstSeen, kPhases>& seen) const {
  const unsigned running = running_.load(std::memory_order_relaxed);
  if (running == 0) return "";  // between phases: the line stays as it was
  std::string line = "pathclear:";
  bool first = true;
  for (size_t k = 0; k < kPhases; ++k) {
    if ((running & (1u << k)) == 0) continue;
    const auto phase = static_cast<Phase>(k);
    line += first ? " " : ", ";
    first = false;
    line += phase_name(phase);
    const std::optional<double> fraction = fraction_done(phase);
    if (!fraction) continue;
    line += ' ';
    line += percent(*fraction);
    FirstSeen& since = seen[k];
    if (!since.seen) since = FirstSeen{true, now, *fraction};
    const std::chrono::duration<double> watched = now - since.at;
    if (watched < estimate_after_) continue;
    if (const auto left = seconds_left(since.fraction, *fraction, watched.count())) {
      line += ", " + time_left_words(*left);
    }
  }
  return line;
}

bool ProgressLine::put(const std::string& bytes) const {
  return put_all(err_fd_, bytes.data(), bytes.size());
}

}  // namespace pathclear
