#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common.h"

namespace pathclear {

namespace {

// The line is redrawn at most this often.
constexpr std::chrono::milliseconds kRedrawEvery{100};

// "43%": how far `done` is towards `total` (1 or more), at most 100.
std::string percent(uint64_t done, uint64_t total) {
  return std::to_string(std::min<uint64_t>(done * 100 / total, 100)) + "%";
}

}  // namespace

ProgressLine::ProgressLine(int err_fd, int in_fd, std::chrono::milliseconds delay)
    : err_fd_(err_fd), in_fd_(in_fd) {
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
  if (shown_ > 0) {
    // Spaces over the line rather than a terminal's erase sequence: any terminal takes them.
    std::string blank = "\r";
    blank.append(shown_, ' ');
    blank += '\r';
    (void)put(blank);
    shown_ = 0;
  }
}

void ProgressLine::draw_until_stopped(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string drawn;
  auto next = std::chrono::steady_clock::now() + delay;
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    const std::string line = text();
    if (!line.empty() && line != drawn) {
      // Spaces cover what a longer line before left.
      std::string bytes = "\r";
      bytes += line;
      if (line.size() < shown_) bytes.append(shown_ - line.size(), ' ');
      if (!put(bytes)) return;
      shown_ = std::max(shown_, line.size());
      drawn = line;
    }
    next = std::chrono::steady_clock::now() + kRedrawEvery;
  }
}

std::string ProgressLine::text() const {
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
    if (phase == Phase::kReading && input_bytes_ > 0) {
      // The reader moves the offset it shares with this descriptor; looking does not.
      const off_t at = ::lseek(in_fd_, 0, SEEK_CUR);
      if (at >= 0) {
        const uint64_t offset = static_cast<uint64_t>(at);
        const auto parsed = static_cast<uint64_t>(bytes_parsed_.load(std::memory_order_relaxed));
        line += ' ';
        line += percent(std::max(offset > input_start_ ? offset - input_start_ : 0, parsed),
                        input_bytes_);
      }
    } else if (phase == Phase::kSweep) {
      const int64_t swept = times_swept_.load(std::memory_order_relaxed);
      line += ' ';
      line += percent(static_cast<uint64_t>(std::max<int64_t>(swept, 0)),
                      static_cast<uint64_t>(kLastTime - kFirstTime + 1));
    }
  }
  return line;
}

bool ProgressLine::put(const std::string& bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(err_fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace pathclear
