#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include "cli/cli.h"

namespace {
// The progress line of the run, for the handler of the signals that end the program.
pathclear::ProgressScreen progress_screen;

// Erases the progress line, then lets the signal end the program as it would have, so that
// its parent sees the signal as the cause.
extern "C" void erase_and_die(int signal) {
  pathclear::erase_progress_line(progress_screen);
  ::raise(signal);  // the handler was reset to the default on entry
}

// Erases the line on the signals that ask the program to end, unless they were ignored when
// it started, as a shell does for a job run in the background without job control.
void erase_progress_line_on_signals() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction was {};
    if (::sigaction(signal, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    struct sigaction handle {};
    handle.sa_handler = erase_and_die;
    sigemptyset(&handle.sa_mask);
    handle.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    ::sigaction(signal, &handle, nullptr);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (!pathclear::hold_standard_descriptors()) {
    static constexpr char kMessage[] = "pathclear: cannot open /dev/null\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return 2;
  }
  erase_progress_line_on_signals();
  // One arena of the C library's for every thread: it gives each other thread that takes
  // heap memory an arena of its own, 64 MiB of address space kept to the end, which the
  // plan of a run does not count. The engine's threads take none; the progress line's and
  // the explained lines' writers do. The library cannot set this for its callers.
  ::mallopt(M_ARENA_MAX, 1);
  return pathclear::run(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                        pathclear::SizeGates{}, &progress_screen);
}
