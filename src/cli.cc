#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "solve.h"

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

// Prints one line per answer in blocks, then closes fd so that a failure of the last write
// is reported rather than lost.
void print_answers(int fd, const std::vector<uint8_t>& ans) {
  // Room for the whole output when it is less than a block: a block's worth for a few
  // answers would cost a mapping of its own.
  std::string block;
  block.reserve(std::min(kOutputBlock, 4 * ans.size()) + 4);
  for (uint8_t yes : ans) {
    block += yes ? "YES\n" : "NO\n";
    if (block.size() >= kOutputBlock) {
      write_all(fd, block, "write error");
      block.clear();
    }
  }
  write_all(fd, block, "write error");
  if (::close(fd) != 0 && errno != EINTR) {
    fail(kExitCannotRun, std::string("write error: ") + std::strerror(errno));
  }
}

constexpr std::string_view kUsage =
    "Usage: pathclear [FILE]\n"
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
    "  --threads N  share the work among at most N threads, 1 to 64 (default: 2 on\n"
    "               a large input when two CPUs are free, else 1)\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 answers printed, 1 input rejected, 2 could not run (usage, file,\n"
    "read, write or memory error).\n";

// What the command line asks for.
struct Command {
  bool help = false;
  bool version = false;
  std::string file = "-";  // "-" is standard input
  int threads = 0;         // at most this many threads; 0 lets the program choose
};

// The most threads --threads accepts.
constexpr int kMaxThreads = 64;

// The value of --threads: a whole number 1..kMaxThreads.
int parse_threads(std::string_view text) {
  int value = 0;
  bool ok = !text.empty() && text.size() <= 2;
  for (const char ch : text) {
    ok = ok && ch >= '0' && ch <= '9';
    value = value * 10 + (ch - '0');
  }
  if (!ok || value < 1 || value > kMaxThreads) {
    fail(kExitCannotRun, "invalid thread count '" + std::string(text) + "': expected 1 to " +
                             std::to_string(kMaxThreads) + " (try 'pathclear --help')");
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
    } else if (!options_done && arg == "--threads") {
      if (i + 1 == argc) fail(kExitCannotRun, "--threads needs a value (try 'pathclear --help')");
      cmd.threads = parse_threads(argv[++i]);
    } else if (!options_done && arg.starts_with("--threads=")) {
      cmd.threads = parse_threads(arg.substr(std::string_view("--threads=").size()));
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      fail(kExitCannotRun, "unknown option '" + std::string(arg) +
                               "' (try 'pathclear --help')");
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
      write_all(out_fd, cmd.help ? kUsage : "pathclear " PATHCLEAR_VERSION "\n", "write error");
      if (::close(out_fd) != 0 && errno != EINTR) {
        fail(kExitCannotRun, std::string("write error: ") + std::strerror(errno));
      }
      return kExitOk;
    }
    int fd = in_fd;
    if (cmd.file != "-") {
      fd = ::open(cmd.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail(kExitCannotRun, "cannot open '" + cmd.file + "': " + std::strerror(errno));
    }
    const OpenedFile opened(fd == in_fd ? -1 : fd);
    const std::vector<uint8_t> ans = solve(fd, cmd.file, cmd.threads, gates);
    print_answers(out_fd, ans);
    return kExitOk;
  } catch (const Failure& failure) {
    const std::string line = std::string("pathclear: ") + failure.what() + "\n";
    (void)!::write(err_fd, line.data(), line.size());
    return failure.status();
  } catch (const std::bad_alloc&) {
    static constexpr std::string_view kOom = "pathclear: out of memory\n";
    (void)!::write(err_fd, kOom.data(), kOom.size());
    return kExitCannotRun;
  } catch (const std::length_error&) {
    static constexpr std::string_view kOom = "pathclear: out of memory\n";
    (void)!::write(err_fd, kOom.data(), kOom.size());
    return kExitCannotRun;
  }
}

}  // namespace pathclear
