// The progress line on a pseudo-terminal: what it shows, how often, that it is gone at the
// end, when it is drawn at all, and that standard output never sees a byte of it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "cli/report.h"
#include "run_program.h"
#include "engine/solve.h"

extern char** environ;

namespace pathclear {
namespace {

using test::OwnedFd;
using test::throw_errno;

// A pseudo-terminal: the program writes to its terminal end, the test reads the other.
class Terminal {
 public:
  Terminal() {
    const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0) throw_errno("posix_openpt");
    controller_ = controller;
    if (::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) throw_errno("unlockpt");
    terminal_ = ::open(::ptsname(controller_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw_errno("open terminal");
    // Raw: bytes pass as written, without line feeds turned into carriage return and feed.
    termios mode{};
    if (::tcgetattr(terminal_, &mode) != 0) throw_errno("tcgetattr");
    ::cfmakeraw(&mode);
    if (::tcsetattr(terminal_, TCSANOW, &mode) != 0) throw_errno("tcsetattr");
    const int flags = ::fcntl(controller_, F_GETFL);
    if (flags < 0 || ::fcntl(controller_, F_SETFL, flags | O_NONBLOCK) != 0) throw_errno("fcntl");
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    ::close(terminal_);
    ::close(controller_);
  }

  // The descriptor a program writes to.
  int fd() const { return terminal_; }

  // Everything written to the terminal so far and not yet taken.
  std::string take() {
    std::string bytes;
    std::array<char, 4096> chunk{};
    for (;;) {
      const ssize_t got = ::read(controller_, chunk.data(), chunk.size());
      if (got > 0) {
        bytes.append(chunk.data(), static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return bytes;  // nothing more for now (EAGAIN), or the terminal end is closed (EIO)
      }
    }
  }

  // Takes what is written until `wanted` has shown up in it or `patience` has passed.
  std::string take_until(std::string_view wanted,
                         std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (bytes.find(wanted) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      bytes += take();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return bytes;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

// The lines a terminal shows after `bytes`: a carriage return goes back to the start of the
// line and what follows writes over it; a line feed starts a new line. Trailing spaces are
// left out.
std::vector<std::string> screen(std::string_view bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (const char ch : bytes) {
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = ch;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// What the terminal shows at the end, lines joined by line feeds.
std::string shown(std::string_view bytes) {
  std::string text;
  for (const std::string& line : screen(bytes)) text += line + "\n";
  return text.substr(0, text.size() - 1);
}

// How many times the line was drawn (its erasing not counted).
size_t drawings(std::string_view bytes) {
  size_t count = 0;
  for (size_t at = bytes.find("\rpathclear: "); at != std::string_view::npos;
       at = bytes.find("\rpathclear: ", at + 1)) {
    ++count;
  }
  return count;
}

// A memory file of `size` bytes, positioned at `at`.
int input_of(size_t size, off_t at) {
  const int fd = test::memory_file("progress-in");
  if (fd < 0) throw_errno("memfd_create");
  test::write_fully(fd, std::string(size, ' '));
  if (::lseek(fd, at, SEEK_SET) != at) throw_errno("lseek");
  return fd;
}

// Long enough that no guess of the time left shows up in a test.
constexpr std::chrono::hours kNoEstimate{1};

// A memory file holding `content`, positioned at its start.
int memory_input_of(std::string_view content) {
  const int fd = test::memory_file("progress-content");
  if (fd < 0) throw_errno("memfd_create");
  test::write_fully(fd, content);
  if (::lseek(fd, 0, SEEK_SET) != 0) throw_errno("lseek");
  return fd;
}

// ---------------------------------------------------------------------------------------
// The line by itself.

TEST(ProgressLineTest, ShowsRunningPhasesAndHowFarTheyAre) {
  Terminal terminal;
  // A regular file of which the first 200 bytes came before the run, and of the rest half
  // has been read, as the reader leaves the offset.
  const OwnedFd in(input_of(1200, 200));
  ProgressLine line(terminal.fd(), in.get(), std::chrono::milliseconds(0), kRedrawEvery,
                    kNoEstimate);
  ASSERT_EQ(::lseek(in.get(), 700, SEEK_SET), 700);
  line.set_running(Phase::kReading, true);
  std::string bytes = terminal.take_until("pathclear: reading 50%");
  EXPECT_EQ(shown(bytes), "pathclear: reading 50%");
  line.set_running(Phase::kLayout, true);
  bytes += terminal.take_until("reading 50%, layout");
  EXPECT_EQ(shown(bytes), "pathclear: reading 50%, layout");
  line.set_running(Phase::kReading, false);
  line.set_running(Phase::kLayout, false);
  line.set_running(Phase::kSweep, true);
  line.times_swept() = 25000;
  bytes += terminal.take_until("sweep 25%");
  // The shorter line covers the longer one before it.
  EXPECT_EQ(shown(bytes), "pathclear: sweep 25%");
  line.stop();
  bytes += terminal.take();
  EXPECT_EQ(shown(bytes), "");
  // Stopped, it draws no more.
  line.times_swept() = 50000;
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(terminal.take(), "");
}

// A reader that leaves the offset where it is (the parse in chunks, with pread) counts the
// bytes it has parsed instead, and the line shows those.
TEST(ProgressLineTest, ReadingShareFromBytesParsed) {
  Terminal terminal;
  const OwnedFd in(input_of(1200, 200));
  ProgressLine line(terminal.fd(), in.get(), std::chrono::milliseconds(0), kRedrawEvery,
                    kNoEstimate);
  line.set_running(Phase::kReading, true);
  std::string bytes = terminal.take_until("pathclear: reading 0%");
  line.bytes_parsed() = 750;
  bytes += terminal.take_until("reading 75%");
  EXPECT_EQ(shown(bytes), "pathclear: reading 75%");
  line.stop();
}

// Input whose size is not known shows no percentage.
TEST(ProgressLineTest, NoPercentageForAPipe) {
  Terminal terminal;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const OwnedFd read_end(ends[0]);
  const OwnedFd write_end(ends[1]);
  ProgressLine line(terminal.fd(), read_end.get(), std::chrono::milliseconds(0));
  line.set_running(Phase::kReading, true);
  const std::string bytes = terminal.take_until("reading");
  line.stop();
  EXPECT_EQ(screen(bytes).back(), "pathclear: reading");
}

// However often the count moves, the line is drawn at most ten times a second.
TEST(ProgressLineTest, AtMostTenDrawingsASecond) {
  Terminal terminal;
  const OwnedFd in(input_of(10, 0));
  ProgressLine line(terminal.fd(), in.get(), std::chrono::milliseconds(0));
  line.set_running(Phase::kSweep, true);
  const auto start = std::chrono::steady_clock::now();
  for (int64_t swept = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
       swept += 100) {
    line.times_swept() = swept;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  line.stop();
  const std::string bytes = terminal.take();
  // Within a second: the first drawing and ten more at most, one more for where the second
  // ends.
  EXPECT_LE(drawings(bytes), 12u);
  EXPECT_GE(drawings(bytes), 3u) << "drawn once and never again";
  EXPECT_EQ(shown(bytes), "");
}

// The time left goes at the rate the fraction done has grown since it was first seen, and is
// worded in whole seconds, or minutes from 100 s on, rounded up.
TEST(ProgressLineTest, GuessesTheTimeLeft) {
  struct Case {
    double then, now, watched;
    std::optional<double> left;
  };
  const Case cases[] = {
      {0.0, 0.5, 10, 10.0},  {0.2, 0.6, 4, 4.0},  {0.0, 0.25, 1, 3.0},
      {0.5, 0.5, 10, std::nullopt},  // not grown: no rate
      {0.6, 0.5, 10, std::nullopt},  // shrunk
      {0.0, 1.0, 10, std::nullopt},  // done
      {0.0, 0.5, 0, std::nullopt},   // not watched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.then) + " to " + std::to_string(c.now));
    const std::optional<double> left = seconds_left(c.then, c.now, c.watched);
    ASSERT_EQ(left.has_value(), c.left.has_value());
    if (left) {
      EXPECT_NEAR(*left, *c.left, 1e-9);
    }
  }
  EXPECT_EQ(time_left_words(0.2), "about 1 s left");
  EXPECT_EQ(time_left_words(7.0), "about 7 s left");
  EXPECT_EQ(time_left_words(99.0), "about 99 s left");
  EXPECT_EQ(time_left_words(99.5), "about 2 min left");
  EXPECT_EQ(time_left_words(3600.0), "about 60 min left");

  // On the line: once the fraction done has been watched long enough and has grown.
  Terminal terminal;
  const OwnedFd in(input_of(1200, 200));
  ProgressLine line(terminal.fd(), in.get(), std::chrono::milliseconds(0),
                    std::chrono::milliseconds(5), std::chrono::milliseconds(0));
  line.set_running(Phase::kReading, true);
  std::string bytes = terminal.take_until("pathclear: reading 0%");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  line.bytes_parsed() = 500;
  bytes += terminal.take_until(" s left");
  EXPECT_TRUE(shown(bytes).starts_with("pathclear: reading 50%, about ")) << shown(bytes);
  EXPECT_TRUE(shown(bytes).ends_with(" s left")) << shown(bytes);
  line.stop();
  bytes += terminal.take();
  EXPECT_EQ(shown(bytes), "");
}

// What a signal handler erases: the line as wide as it was drawn, and nothing after.
TEST(ProgressLineTest, ErasedThroughItsScreen) {
  Terminal terminal;
  const OwnedFd in(input_of(1200, 200));
  ProgressScreen screen;
  ProgressLine line(terminal.fd(), in.get(), std::chrono::milliseconds(0),
                    std::chrono::milliseconds(5), kNoEstimate, &screen);
  line.set_running(Phase::kReading, true);
  std::string bytes = terminal.take_until("pathclear: reading 0%");
  EXPECT_EQ(screen.fd.load(), terminal.fd());
  EXPECT_EQ(screen.width.load(), std::string_view("pathclear: reading 0%").size());
  erase_progress_line(screen);
  bytes += terminal.take();
  EXPECT_EQ(shown(bytes), "");
  // Erased, it is drawn no more, however it changes.
  line.bytes_parsed() = 600;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(terminal.take(), "");
  line.stop();
  EXPECT_EQ(terminal.take(), "");
  EXPECT_EQ(screen.fd.load(), -1);
}

// Before its delay has passed nothing is drawn, and then there is nothing to erase either.
TEST(ProgressLineTest, NothingBeforeTheDelay) {
  Terminal terminal;
  const OwnedFd in(input_of(10, 0));
  ProgressLine line(terminal.fd(), in.get(), std::chrono::seconds(60));
  line.set_running(Phase::kReading, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  line.stop();
  EXPECT_EQ(terminal.take(), "");
}

// The sweep adds up every time it sweeps, however many parts it is cut into.
TEST(ProgressLineTest, TheSweepCountsEveryTime) {
  const std::string input =
      "3 2 3\n1 2\n2 3\n5 9 1 3\n70000 80000 1 2\n4 1 3\n50000 2 3\n75000 3 1\n";
  for (const char* threads : {"1", "2", "3"}) {
    SCOPED_TRACE(threads);
    const OwnedFd in(test::memory_file("progress-sweep-in"));
    test::write_fully(in.get(), input);
    ASSERT_EQ(::lseek(in.get(), 0, SEEK_SET), 0);
    const OwnedFd err(test::memory_file("progress-sweep-err"));
    ProgressLine line(err.get(), in.get(), std::chrono::seconds(60));
    RunReport report(&line);
    const std::vector<uint8_t> answers =
        solve(in.get(), "-", std::atoi(threads), kAllGatesOpen, &report);
    EXPECT_EQ(answers, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(line.times_swept().load(), kLastTime - kFirstTime + 1);
  }
}

// ---------------------------------------------------------------------------------------
// The line in a whole run.

constexpr std::string_view kHead = "3 1 2\n";  // what comes before the pause
constexpr std::string_view kRest = "1 2\n2 3\n1 3 1 3\n2 1 3\n4 3 1\n";
constexpr std::string_view kAnswers = "NO\nYES\n";

// A pipe that gets the head of an input, then after a pause the rest, so that the program
// is seen reading for a while however fast it is.
class SlowPipe {
 public:
  SlowPipe(std::string_view head, std::string_view rest) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("pipe");
    read_end_ = ends[0];
    writer_ = std::thread([head, rest, write_end = ends[1]] {
      // A run that fails early stops reading; the writes then only fail.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      try {
        test::write_fully(write_end, head);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        test::write_fully(write_end, rest);
      } catch (const std::system_error&) {
      }
      ::close(write_end);
    });
  }
  SlowPipe(const SlowPipe&) = delete;
  SlowPipe& operator=(const SlowPipe&) = delete;
  ~SlowPipe() {
    writer_.join();
    ::close(read_end_);
  }
  int get() const { return read_end_; }

 private:
  int read_end_;
  std::thread writer_;
};

// What a run printed, with standard error on a terminal.
struct OnTerminal {
  int status;
  std::string out;     // standard output
  std::string bytes;   // what reached the terminal
};

OnTerminal run_on_terminal(std::vector<std::string> args, std::string_view head,
                           std::string_view rest, const SizeGates& gates) {
  Terminal terminal;
  const SlowPipe in(head, rest);
  const OwnedFd out(test::memory_file("progress-out"));
  args.insert(args.begin(), "pathclear");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const int out_copy = ::dup(out.get());  // run() closes it after the answers
  if (out_copy < 0) throw_errno("dup");
  OnTerminal r{};
  r.status = run(static_cast<int>(args.size()), argv.data(), in.get(), out_copy, terminal.fd(),
                 gates);
  if (::fcntl(out_copy, F_GETFD) != -1) ::close(out_copy);
  r.out = test::read_fully(out.get());
  r.bytes = terminal.take();
  return r;
}

SizeGates with_delay(int32_t milliseconds) {
  SizeGates gates;
  gates.progress.after_ms = milliseconds;
  return gates;
}

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  SizeGates gates;
  std::string_view head;
  std::string_view rest;
  bool drawn;          // whether the line shows up
  int status;
  std::string screen;  // what the terminal shows at the end
};

// Shown when asked for, or unasked on a terminal once the run has gone on for the delay;
// never when asked against. Always erased before the answers and any message, and
// standard output is the same as without it.
TEST(ProgressRunTest, DrawnWhenItShouldBeAndErasedBeforeAnythingElse) {
  const std::string usage_rest = "1 2\n2 3\n1 3 1 3\n0 1 3\n4 3 1\n6 1 1\n";
  const RunCase cases[] = {
      {"asked for", {"--progress"}, SizeGates{}, kHead, kRest, true, 0, ""},
      {"unasked, past the delay", {}, with_delay(0), kHead, kRest, true, 0, ""},
      {"unasked, before the delay", {}, SizeGates{}, kHead, kRest, false, 0, ""},
      {"asked against", {"--no-progress"}, with_delay(0), kHead, kRest, false, 0, ""},
      {"the last word counts", {"--progress", "--no-progress"}, with_delay(0), kHead, kRest,
       false, 0, ""},
      {"with two threads", {"--progress", "--threads", "2"}, kAllGatesOpen, kHead, kRest, true,
       0, ""},
      {"before a message", {"--progress"}, SizeGates{}, kHead, "1 2\n2 x\n", true, 1,
       "pathclear: -:3:3: expected an integer (the second node of edge 2), found \"x\""},
      {"before warnings and statistics", {"--progress", "--stats"}, SizeGates{}, kHead,
       usage_rest, true, 0,
       "pathclear: warning: 1 query is at a time outside 1 to 100000 and prints NO (line 5)\n"
       "pathclear: warning: the input goes on past the header's count of 2 queries, from line "
       "7; what follows is ignored\n"
       "pathclear: statistics"},
  };
  const std::string plain = test::run_program(std::string(kHead) + std::string(kRest)).out;
  ASSERT_EQ(plain, kAnswers);
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const OnTerminal r = run_on_terminal(c.args, c.head, c.rest, c.gates);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.status == 0 ? plain : "");
    EXPECT_EQ(r.bytes.find("pathclear: reading") != std::string::npos, c.drawn) << r.bytes;
    if (!c.drawn) {
      EXPECT_EQ(drawings(r.bytes), 0u) << r.bytes;
    }
    const std::string end = shown(r.bytes);
    // The statistics go on after their first line; the rest of them has tests of its own.
    EXPECT_EQ(end.substr(0, c.screen.size()), c.screen);
    if (c.screen.empty()) {
      EXPECT_EQ(end, "");
    }
  }
}

// A terminal to type the input on: the head, after a pause the rest, then the end of input
// (Ctrl-D), so that the program is seen reading for a while however fast it is.
class TypedInput {
 public:
  TypedInput(std::string_view head, std::string_view rest) {
    controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller_ < 0) throw_errno("posix_openpt");
    if (::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) throw_errno("unlockpt");
    terminal_ = ::open(::ptsname(controller_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw_errno("open terminal");
    termios mode{};
    if (::tcgetattr(terminal_, &mode) != 0) throw_errno("tcgetattr");
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // what is typed is not shown back
    if (::tcsetattr(terminal_, TCSANOW, &mode) != 0) throw_errno("tcsetattr");
    const char end_of_input = static_cast<char>(mode.c_cc[VEOF]);
    test::write_fully(controller_, head);
    typist_ = std::thread([this, rest, end_of_input] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      test::write_fully(controller_, rest);
      test::write_fully(controller_, std::string(1, end_of_input));
    });
  }
  TypedInput(const TypedInput&) = delete;
  TypedInput& operator=(const TypedInput&) = delete;
  ~TypedInput() {
    typist_.join();
    ::close(terminal_);
    ::close(controller_);
  }
  int fd() const { return terminal_; }

 private:
  int controller_ = -1;
  int terminal_ = -1;
  std::thread typist_;
};

// Unasked, the line is never drawn while the input is typed on a terminal, where it would
// land in the line being typed; asked for, it is.
TEST(ProgressRunTest, NotDrawnUnaskedWhileTheInputIsATerminal) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked for" : "unasked");
    Terminal terminal;
    const TypedInput in(kHead, kRest);
    const OwnedFd out(test::memory_file("progress-typed-out"));
    const int out_copy = ::dup(out.get());
    ASSERT_GE(out_copy, 0);
    const char* const argv[] = {"pathclear", asked ? "--progress" : "--threads=1", nullptr};
    EXPECT_EQ(run(2, argv, in.fd(), out_copy, terminal.fd(), with_delay(0)), 0);
    if (::fcntl(out_copy, F_GETFD) != -1) ::close(out_copy);
    EXPECT_EQ(test::read_fully(out.get()), kAnswers);
    const std::string bytes = terminal.take();
    EXPECT_EQ(bytes.find("\rpathclear: reading") != std::string::npos, asked) << bytes;
    // What stays is the note that the input is read from the terminal, no file being named.
    EXPECT_EQ(shown(bytes), "pathclear: reading the input from the terminal; end it with Ctrl-D\n")
        << bytes;
  }
}

// The percentages the line showed for the reading, in the order drawn.
std::vector<int> reading_percentages(std::string_view bytes) {
  std::vector<int> percentages;
  constexpr std::string_view kReading = "\rpathclear: reading ";
  for (size_t at = bytes.find(kReading); at != std::string_view::npos;
       at = bytes.find(kReading, at + 1)) {
    percentages.push_back(std::atoi(std::string(bytes.substr(at + kReading.size(), 4)).c_str()));
  }
  return percentages;
}

// A file parsed in chunks, on threads that leave its offset alone, still moves the line's
// fraction of it: from the bytes parsed, never going back.
TEST(ProgressRunTest, ReadingShareMovesDuringAParseInChunks) {
  // A path of 1,000,000 nodes and a query, about 14 MB, in chunks of the least size: long
  // enough to read for the line to be drawn several times while the tokens are counted and
  // parsed, even on a loaded machine.
  constexpr int kNodes = 1000000;
  std::string input = std::to_string(kNodes) + " 0 1\n";
  for (int x = 1; x < kNodes; ++x) input += std::to_string(x) + " " + std::to_string(x + 1) + "\n";
  input += "1 1 " + std::to_string(kNodes) + "\n";
  SizeGates gates = kAllGatesOpen;
  gates.progress.every_ms = 1;
  Terminal terminal;
  const OwnedFd in(memory_input_of(input));
  const OwnedFd out(test::memory_file("progress-chunks-out"));
  const int out_copy = ::dup(out.get());
  ASSERT_GE(out_copy, 0);
  const char* const argv[] = {"pathclear", "--progress", "--threads=2", nullptr};
  EXPECT_EQ(run(3, argv, in.get(), out_copy, terminal.fd(), gates), 0);
  if (::fcntl(out_copy, F_GETFD) != -1) ::close(out_copy);
  EXPECT_EQ(test::read_fully(out.get()), "YES\n");
  const std::string bytes = terminal.take();
  EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), 0) << "the offset moved: the parse was not in chunks";
  const std::vector<int> percentages = reading_percentages(bytes);
  ASSERT_FALSE(percentages.empty()) << bytes;
  EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end())) << bytes;
  EXPECT_TRUE(std::any_of(percentages.begin(), percentages.end(), [](int s) { return s > 0 && s < 100; }))
      << "no percentage between 0% and 100% among " << percentages.size() << " drawings";
  EXPECT_EQ(shown(bytes), "");
}

// A run ended by SIGINT or SIGTERM erases its line, then dies of the signal.
TEST(ProgressRunTest, ErasedWhenASignalEndsTheProgram) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    Terminal terminal;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const OwnedFd read_end(ends[0]);
    const OwnedFd write_end(ends[1]);
    test::write_fully(write_end.get(), kHead);  // and nothing more, for as long as it waits
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, terminal.fd(), STDERR_FILENO);
    // The signals as a shell leaves them for a job in the foreground.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const char* const argv[] = {PATHCLEAR_BINARY, "--progress", nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes,
                                      const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    std::string bytes = terminal.take_until("pathclear: reading");
    EXPECT_NE(bytes.find("pathclear: reading"), std::string::npos) << bytes;
    ASSERT_EQ(::kill(pid, signal), 0);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
      ASSERT_EQ(errno, EINTR);
    }
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "status " << wstatus;
    EXPECT_EQ(WTERMSIG(wstatus), signal);
    bytes += terminal.take();
    EXPECT_EQ(shown(bytes), "");
  }
}

// The built program, with its standard error on a terminal and its input coming slowly.
TEST(ProgressRunTest, TheBuiltProgramOnATerminal) {
  Terminal terminal;
  const SlowPipe in(kHead, kRest);
  const OwnedFd out(test::memory_file("progress-bin-out"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, terminal.fd(), STDERR_FILENO);
  const char* const argv[] = {PATHCLEAR_BINARY, "--progress", nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0) << std::strerror(spawned);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    ASSERT_EQ(errno, EINTR);
  }
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(test::read_fully(out.get()), kAnswers);
  const std::string bytes = terminal.take();
  EXPECT_NE(bytes.find("pathclear: reading"), std::string::npos) << bytes;
  EXPECT_EQ(shown(bytes), "");
}

}  // namespace
}  // namespace pathclear
