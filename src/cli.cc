#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "explain.h"
#include "progress.h"
#include "reader.h"
#include "report.h"
#include "solve.h"
#include "tasks.h"
#include "version.h"

namespace pathclear {

namespace {

// Answers are written in blocks of about this many bytes.
constexpr size_t kOutputBlock = size_t{1} << 20;

// Writes all of data to fd, retrying interrupted and partial writes.
void write_all(int fd, std::string_view data, const char* what) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(kExitCannotRun, std::string(what) + ": " + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
}

// Closes the output written to, so that a failure of its last write is reported rather
// than lost.
void close_output(int fd) {
  if (::close(fd) != 0 && errno != EINTR) {
    fail(kExitCannotRun, std::string("write error: ") + std::strerror(errno));
  }
}

// Prints one line per answer in blocks, then closes fd so that a failure of the last write
// is reported rather than lost. With no answers nothing is written and fd is left as it is:
// a run that writes nothing does not fail for an output it never used, closed or not.
void print_answers(int fd, const std::vector<uint8_t>& ans) {
  if (ans.empty()) return;
  std::string block;
  block.reserve(kOutputBlock + 4);
  for (uint8_t yes : ans) {
    block += yes ? "YES\n" : "NO\n";
    if (block.size() >= kOutputBlock) {
      write_all(fd, block, "write error");
      block.clear();
    }
  }
  write_all(fd, block, "write error");
  close_output(fd);
}

// Prints the line of each query as `explainer` words it, then closes fd as print_answers()
// does.
void print_explained(int fd, const std::vector<uint8_t>& ans, const Explainer& explainer) {
  if (ans.empty()) return;  // as print_answers(): nothing to write, the output is left alone
  explainer.write_lines(ans, [fd](std::string_view block) { write_all(fd, block, "write error"); });
  close_output(fd);
}

constexpr std::string_view kUsage =
    "Usage: pathclear [OPTION]... [FILE]\n"
    "Answers timed questions about paths in a tree. Reads FILE, or standard input when\n"
    "FILE is missing or '-', and prints one line, YES or NO, per query.\n"
    "\n"
    "Input: whitespace-separated integers\n"
    "  a b c        node count, update count, query count\n"
    "  x y          a - 1 edges of a tree over nodes 1..a\n"
    "  t w x y      b updates: at time t raise every edge on the path x..y to at least w\n"
    "  t x y        c queries: at time t, is every edge on the path x..y below t?\n"
    "Times 1 to 100000 are swept in order; at each time the updates come before the\n"
    "queries. A query at any other time prints NO.\n"
    "\n"
    "Options:\n"
    "  --explain        say why each NO is NO (see below)\n"
    "  -j, --threads N  use at most N threads, 1 to 64, or 'auto' for every CPU the\n"
    "                   process may run on; the answers never depend on it (default:\n"
    "                   every CPU the process may run on, on an input large enough to\n"
    "                   repay them, otherwise one); the threads share one copy of the\n"
    "                   marks\n"
    "  --stats          after the answers, print counts, threads and seconds of each\n"
    "                   phase, and peak memory on standard error\n"
    "  --progress       show a progress line on standard error (default: only when\n"
    "                   it is a terminal and the run takes more than about a second)\n"
    "  --no-progress    never show the progress line\n"
    "  -q, --quiet      print no warnings (events at times outside 1 to 100000,\n"
    "                   input after the last query)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "  --               end of options: the next argument is FILE even if it starts\n"
    "                   with '-'\n"
    "\n"
    "With --explain a NO line tells why, in one of two forms:\n"
    "  NO: edge X-Y has mark M from update U (line L)\n"
    "  NO: time T is outside 1..100000\n"
    "X-Y is the first edge on the path, from the query's first node to its second, whose\n"
    "mark M at the query's time is at least that time; X is its end nearer the first node.\n"
    "U is the ordinal of the update, in input order, that gave the edge M (of those of\n"
    "value M on it, the earliest applied: earliest time, then input order), and L the line\n"
    "its time is on. The first word is the plain answer: 'cut -d: -f1' gives the plain\n"
    "output.\n"
    "\n"
    "Exit status: 0 answers printed, 1 input rejected, 2 could not run (usage, file,\n"
    "read, write or memory error).\n";

// What --version prints: the version, then the commit and build type where known.
std::string version_text() {
  std::string text = "pathclear " + std::string(kVersion) + "\n";
  if (!kCommit.empty()) text += "commit " + std::string(kCommit) + "\n";
  if (!kBuildType.empty()) text += "build type " + std::string(kBuildType) + "\n";
  return text + "Copyright (c) 2026 the pathclear developers. License: MIT.\n";
}

// When the progress line is shown.
enum class ProgressWhen {
  kTerminal,  // on a terminal, once the run has gone on for a while
  kAlways,    // asked for with --progress
  kNever,     // asked against with --no-progress
};

// What the command line asks for.
struct Command {
  bool help = false;
  bool version = false;
  bool explain = false;    // say why each "NO" is "NO"
  std::string file = "-";  // "-" is standard input
  int threads = 0;         // at most this many threads; 0 lets the program choose
  bool quiet = false;      // no warnings
  bool stats = false;      // the --stats block after the answers
  ProgressWhen progress = ProgressWhen::kTerminal;  // when the progress line is shown
};

// The most threads --threads accepts.
constexpr int kMaxThreads = 64;

// The value of --threads: a whole number 1..kMaxThreads in decimal digits, with as many
// leading zeros as it pleases, or "auto" for every CPU the process may run on (at most
// kMaxThreads).
int parse_threads(std::string_view text) {
  if (text == "auto") return std::min(available_cpus(), kMaxThreads);
  int value = 0;
  bool ok = !text.empty();
  for (const char ch : text) {
    ok = ok && ch >= '0' && ch <= '9';
    // Past the largest count the value only needs to stay too large.
    if (ok && value <= kMaxThreads) value = value * 10 + (ch - '0');
  }
  if (!ok || value < 1 || value > kMaxThreads) {
    fail(kExitCannotRun, "invalid thread count " + shown_argument(text) + ": expected 1 to " +
                             std::to_string(kMaxThreads) + " or auto (try 'pathclear --help')");
  }
  return value;
}

Command parse_args(int argc, const char* const* argv) {
  Command cmd;
  bool have_file = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--help") {
      cmd.help = true;
    } else if (!options_done && arg == "--version") {
      cmd.version = true;
    } else if (!options_done && arg == "--explain") {
      cmd.explain = true;
    } else if (!options_done && (arg == "--threads" || arg == "-j")) {
      if (i + 1 == argc) {
        fail(kExitCannotRun, std::string(arg) + " needs a value (try 'pathclear --help')");
      }
      cmd.threads = parse_threads(argv[++i]);
    } else if (!options_done && arg.starts_with("--threads=")) {
      cmd.threads = parse_threads(arg.substr(std::string_view("--threads=").size()));
    } else if (!options_done && arg.starts_with("-j")) {
      cmd.threads = parse_threads(arg.substr(2));  // -jN
    } else if (!options_done && (arg == "-q" || arg == "--quiet")) {
      cmd.quiet = true;
    } else if (!options_done && arg == "--stats") {
      cmd.stats = true;
    } else if (!options_done && (arg == "--progress" || arg == "--no-progress")) {
      cmd.progress = arg == "--progress" ? ProgressWhen::kAlways : ProgressWhen::kNever;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      fail(kExitCannotRun, "unknown option " + shown_argument(arg) + " (try 'pathclear --help')");
    } else if (have_file) {
      fail(kExitCannotRun, "more than one input file given (try 'pathclear --help')");
    } else {
      cmd.file = arg;
      have_file = true;
    }
  }
  return cmd;
}

// Closes a descriptor that run() opened, whatever way it leaves.
class OpenedFile {
 public:
  explicit OpenedFile(int fd) : fd_(fd) {}
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

int run(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd,
        const SizeGates& gates) {
  try {
    const Command cmd = parse_args(argc, argv);
    if (cmd.help || cmd.version) {
      write_all(out_fd, cmd.help ? std::string(kUsage) : version_text(), "write error");
      close_output(out_fd);
      return kExitOk;
    }
    int fd = in_fd;
    if (cmd.file != "-") {
      fd = ::open(cmd.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail(kExitCannotRun, shown_name(cmd.file) + ": " + std::strerror(errno));
    }
    const OpenedFile opened(fd == in_fd ? -1 : fd);
    // The line goes before the answers are written, which may go to the same terminal, and
    // before any message, which its destructor sees to when the run fails.
    std::optional<ProgressLine> progress;
    if (cmd.progress == ProgressWhen::kAlways) {
      progress.emplace(err_fd, fd, std::chrono::milliseconds(0));
    } else if (cmd.progress == ProgressWhen::kTerminal && ::isatty(err_fd) == 1) {
      progress.emplace(err_fd, fd, std::chrono::milliseconds(gates.progress_after_ms));
    }
    RunReport report(progress ? &*progress : nullptr);
    std::optional<Explainer> explainer;
    if (cmd.explain) explainer.emplace();
    const std::vector<uint8_t> ans =
        solve(fd, cmd.file, cmd.threads, gates, &report, explainer ? &*explainer : nullptr);
    if (progress) progress->stop();
    report.begin(Phase::kOutput);
    if (explainer) {
      print_explained(out_fd, ans, *explainer);
    } else {
      print_answers(out_fd, ans);
    }
    report.end(Phase::kOutput);
    std::string told = cmd.quiet ? "" : warning_lines(report.warnings());
    if (cmd.stats) told += report.statistics(ans);
    try {
      write_all(err_fd, told, "write error");
    } catch (const Failure&) {
      // The answers are out; warnings that cannot be written change none of them.
    }
    return kExitOk;
  } catch (...) {
    return tell_failure(std::current_exception(), err_fd);
  }
}

bool hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    // The lowest free number is the one closed, as those below it are open by now.
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

int tell_failure(std::exception_ptr failure, int err_fd) {
  assert(failure != nullptr);
  std::string line;
  int status = kExitCannotRun;
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& stop) {
    line = stop.what();
    status = stop.status();
  } catch (const std::bad_alloc&) {
    line = "out of memory";
  } catch (const std::length_error&) {
    line = "out of memory";  // a container asked for more than it can hold
  } catch (const std::exception& unforeseen) {
    // Whatever else went wrong still ends in one line of the program's own.
    line = std::string("internal error: ") + unforeseen.what();
  } catch (...) {
    line = "internal error: an exception of unknown type";
  }
  line = "pathclear: " + line + "\n";
  (void)!::write(err_fd, line.data(), line.size());
  return status;
}

}  // namespace pathclear
