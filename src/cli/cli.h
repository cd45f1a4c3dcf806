// The command line: arguments, usage, the input file, answers out, messages and exit
// statuses.
#ifndef PATHCLEAR_CLI_H_
#define PATHCLEAR_CLI_H_

#include <exception>

#include "engine/common.h"
#include "cli/progress.h"

namespace pathclear {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;        // answers printed
inline constexpr int kExitRejected = 1;  // the input was rejected
inline constexpr int kExitCannotRun = 2; // usage, file, read, write or memory failure

// The exit status of a run that stopped for a fault of `kind`.
inline int exit_status(FaultKind kind) {
  return kind == FaultKind::kInput ? kExitRejected : kExitCannotRun;
}

// The whole program as `main` runs it: parses the arguments (argv[0] is the program name),
// reads the input from the named file or from `in_fd`, writes the answers to `out_fd` and
// messages to `err_fd`, and returns the exit status (0 answers printed, 1 input rejected,
// 2 could not run, which includes statistics asked for that could not be written; lost
// warnings and the progress line change no status). When no FILE is named and `in_fd` is a
// terminal, first says on `err_fd` that the input is read from there and how to end it
// (unless --quiet). Closes `out_fd` when it has written answers, so that a late write error
// is seen; with nothing to print (no queries, and a format without a header line) it neither
// writes to `out_fd` nor closes it.
// Never calls exit. `gates` is for tests, which send small inputs through every method
// the program has; the answers do not depend on it. A progress line, when one is drawn, is
// told of in `screen` when that is not null, so that a signal handler can erase it (see
// erase_progress_line()). Parses the arguments with getopt_long(3), whose state is the
// process's: two threads must not run it at once.
int run(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd,
        const SizeGates& gates = SizeGates{}, ProgressScreen* screen = nullptr);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, the way that makes its
// use fail as it would have (standard input for writing, the others for reading), so that
// no descriptor the program opens later takes its number: a message or the progress line
// can then never land in an input file or a descriptor of the program's own. For main(),
// before anything else is opened. False when one of them could not be opened.
bool hold_standard_descriptors();

// Writes the one line that tells why a run stopped to `err_fd` and returns its exit status:
// a Failure's message and the status of its kind; "out of memory", status 2, when memory ran out; and
// "internal error: ...", status 2, for any other exception. Requires `failure` not null.
int tell_failure(std::exception_ptr failure, int err_fd);

}  // namespace pathclear

#endif  // PATHCLEAR_CLI_H_
