// Runs the built program as a child process, its standard input fed by a producer that may
// never end, and kills it when it overstays a bound on time.
#ifndef PATHCLEAR_TESTS_CHILD_PROCESS_H_
#define PATHCLEAR_TESTS_CHILD_PROCESS_H_

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "run_program.h"

extern char** environ;

namespace pathclear::test {

// How a child process ended.
struct ChildEnd {
  bool in_time;      // it ended by itself within the bound; otherwise it was killed
  int status;        // its exit status; -1 when it did not exit normally
  std::string out;   // everything it wrote to standard output
  std::string err;   // everything it wrote to standard error
  double seconds;    // from its start to its end
};

// What a producer writes into the pipe that is the child's standard input: `prefix`, then
// `repeat` again and again until the child stops reading, or `times` times and then
// `suffix`. Once done it closes the pipe, which ends the input, or holds it open, writing
// nothing more, until the child has ended.
struct Producer {
  std::string prefix;      // written once
  std::string repeat;      // written forever after, or `times` times; nothing when empty
  uint64_t times = 0;      // how often `repeat` is written; 0 for ever
  std::string suffix;      // written after the last `repeat`
  bool hold_open = true;   // whether the pipe stays open once all is written
};

// A producer that writes `prefix`, then `repeat` for ever, or holds the pipe open when
// `repeat` is empty.
inline Producer endless(std::string prefix, std::string repeat) {
  return {std::move(prefix), std::move(repeat), 0, "", true};
}

// Starts `args` (args[0] is the program's path) with standard input `in_fd`, standard output
// and error in memory files, and waits for it at most `bound`; then kills it. Runs
// `while_running` (if any) right after the start, on this thread.
inline ChildEnd run_child(const std::vector<std::string>& args, int in_fd,
                          std::chrono::duration<double> bound,
                          const std::function<void()>& while_running = {}) {
  const OwnedFd out(memory_file("child-out"));
  const OwnedFd err(memory_file("child-err"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.get(), STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto started = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn");
  if (while_running) while_running();
  const auto deadline = started + bound;
  int wstatus = 0;
  bool in_time = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) {
      in_time = true;
      break;
    }
    if (done < 0 && errno != EINTR) throw_errno("waitpid");
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw_errno("waitpid");
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  return {in_time, WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, read_fully(out.get()),
          read_fully(err.get()), took.count()};
}

// Runs `script` with sh, the built program's path as $1 and `file` as $2, standard input
// empty, as run_child() does with `bound`.
inline ChildEnd run_script(const std::string& script, const std::string& file,
                           std::chrono::duration<double> bound) {
  const OwnedFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  return run_child({"/bin/sh", "-c", script, "sh", PATHCLEAR_BINARY, file}, nothing.get(), bound);
}

// run_child() with standard input a pipe that `producer` feeds from a thread of its own; the
// pipe is held open until the child has ended.
inline ChildEnd run_child_fed(const std::vector<std::string>& args, const Producer& producer,
                              std::chrono::duration<double> bound) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("pipe");
  int read_end = ends[0];
  int write_end = ends[1];
  std::thread writer;
  const auto close_end = [](int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  try {
    const ChildEnd end = run_child(args, read_end, bound, [&] {
      // Only the child reads from here on, so once it has ended every write fails at once
      // rather than waiting for room in the pipe.
      close_end(read_end);
      writer = std::thread([&] {
        // With SIGPIPE blocked on this thread a failed write only returns an error, and the
        // signal dies with the thread.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        try {
          write_fully(write_end, producer.prefix);
          const bool forever = producer.times == 0;
          for (uint64_t k = 0; !producer.repeat.empty() && (forever || k < producer.times); ++k) {
            write_fully(write_end, producer.repeat);
          }
          write_fully(write_end, producer.suffix);
        } catch (const std::system_error&) {
          // The child stopped reading.
        }
        if (!producer.hold_open) close_end(write_end);
      });
    });
    writer.join();
    close_end(write_end);
    return end;
  } catch (...) {
    close_end(read_end);
    if (writer.joinable()) writer.join();
    close_end(write_end);
    throw;
  }
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_CHILD_PROCESS_H_
