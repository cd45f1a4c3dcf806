// The program: command line, reading and checking the input, the time sweep and the answers.
#ifndef PATHCLEAR_DRIVER_H_
#define PATHCLEAR_DRIVER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pathclear {

// The most threads solve() uses when left to choose.
inline constexpr int kDefaultThreads = 2;

// Reads a whole input from the file descriptor `in_fd` (named `name` in messages, "-" for
// standard input) and returns one answer per query in input order: 1 for "YES", 0 for "NO".
// Reads in blocks until the last counted query; what follows it is not read.
// `threads` is how many threads the sweep over times is shared among, each with its own
// store; 0 lets solve() choose (see kDefaultThreads). The answers do not depend on it.
// Throws Failure with status 1 when the input is malformed, and with status 2 on a read error.
std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads = 0);

// The whole program as `main` runs it: parses the arguments (argv[0] is the program name),
// reads the input from the named file or from `in_fd`, writes the answers to `out_fd` and
// messages to `err_fd`, and returns the exit status (0 answers printed, 1 input rejected,
// 2 could not run). Closes `out_fd` when it has written answers, so that a late write
// error is seen. Never calls exit.
int run(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd);

}  // namespace pathclear

#endif  // PATHCLEAR_DRIVER_H_
