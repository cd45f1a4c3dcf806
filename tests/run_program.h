// Runs the whole program in-process on a given input, the way main does, and collects what it
// prints. Standard output and error are memory files; standard input is one too, or a pipe.
#ifndef PATHCLEAR_TESTS_RUN_PROGRAM_H_
#define PATHCLEAR_TESTS_RUN_PROGRAM_H_

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/cli.h"

namespace pathclear::test {

// What a run ended with.
struct RunResult {
  int status;       // the exit status run() returned
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

[[noreturn]] inline void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A file descriptor that is closed when it goes out of scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {
    if (fd_ < 0) throw_errno("open descriptor");
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A new, empty memory file.
inline int memory_file(const char* name) { return ::memfd_create(name, MFD_CLOEXEC); }

// Writes all of data at the file's current offset.
inline void write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      throw_errno("write");
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
}

// The whole content of a file, read from its start.
inline std::string read_fully(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) throw_errno("lseek");
  std::string text;
  std::array<char, 1 << 16> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_errno("read");
    }
    if (got == 0) return text;
    text.append(chunk.data(), static_cast<size_t>(got));
  }
}

// Writes data into a new pipe from a thread of its own, as the program reads the other end
// (a pipe holds only so much); once destroyed, the read end is closed and the writer done.
class PipeFeeder {
 public:
  explicit PipeFeeder(std::string_view data) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("pipe");
    read_end_ = ends[0];
    writer_ = std::thread([data, write_end = ends[1]] {
      // A program that stops reading early makes the writes fail; with SIGPIPE blocked on
      // this thread they only return an error, and the signal dies with the thread.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      try {
        write_fully(write_end, data);
      } catch (const std::system_error&) {
        // What the program did not read does not matter.
      }
      ::close(write_end);
    });
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;
  ~PipeFeeder() {
    ::close(read_end_);
    writer_.join();
  }
  int get() const { return read_end_; }

 private:
  int read_end_;
  std::thread writer_;
};

// How standard input reaches the program.
enum class Feed {
  kFile,          // a file, read from its start
  kFileFromPast,  // a file whose first bytes were read before the program started
  kPipe,          // a pipe, which cannot be read twice
};

// Runs the program as `pathclear ARGS...` with `input` on standard input, taking its other
// ways of working from the sizes `gates` gives.
inline RunResult run_program(std::string_view input, std::vector<std::string> args = {},
                             Feed feed = Feed::kFile, const SizeGates& gates = SizeGates{}) {
  std::optional<PipeFeeder> pipe;
  std::optional<OwnedFd> file;
  if (feed == Feed::kPipe) {
    pipe.emplace(input);
  } else {
    file.emplace(memory_file("pathclear-in"));
    const std::string_view past = feed == Feed::kFileFromPast ? "1 1 1\n1 1 1 1\n" : "";
    write_fully(file->get(), past);
    write_fully(file->get(), input);
    if (::lseek(file->get(), static_cast<off_t>(past.size()), SEEK_SET) < 0) throw_errno("lseek");
  }
  const int in = pipe ? pipe->get() : file->get();
  const OwnedFd out(memory_file("pathclear-out"));
  const OwnedFd err(memory_file("pathclear-err"));

  args.insert(args.begin(), "pathclear");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  // run() closes the descriptor it writes answers to, so it gets a copy of ours.
  const int out_copy = ::dup(out.get());
  if (out_copy < 0) throw_errno("dup");
  RunResult result{};
  result.status =
      run(static_cast<int>(args.size()), argv.data(), in, out_copy, err.get(), gates);
  // When it stops before printing answers the copy is still open. Nothing else opens files
  // while the tests run, so a number that is still valid is still the copy.
  if (::fcntl(out_copy, F_GETFD) != -1) ::close(out_copy);
  result.out = read_fully(out.get());
  result.err = read_fully(err.get());
  return result;
}

// True when `err` is nothing but whole "pathclear: warning: " lines: what a run that printed
// its answers may say unasked.
inline bool only_warnings(std::string_view err) {
  constexpr std::string_view kWarning = "pathclear: warning: ";
  while (!err.empty()) {
    const size_t end = err.find('\n');
    if (!err.starts_with(kWarning) || end == std::string_view::npos) return false;
    err.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_RUN_PROGRAM_H_
