// Fuzz target: one whole run of the program, as main makes it, on the fuzzer's bytes as
// standard input. Besides the sanitizers' findings, a run is a finding when its outcome
// breaks the program's contract: exit 0 with anything but YES/NO lines on standard output
// and warnings on standard error; exit 1 with output, or without exactly one
// "pathclear: -:..." line on standard error; any other status (nothing can fail to open,
// read or write here).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace {

[[noreturn]] void broken(const char* why, std::string_view out, std::string_view err) {
  std::fprintf(stderr, "fuzz_input: %s\n--- stdout (%zu bytes) ---\n%.*s\n--- stderr ---\n%.*s\n",
               why, out.size(), static_cast<int>(std::min<size_t>(out.size(), 4096)), out.data(),
               static_cast<int>(err.size()), err.data());
  std::abort();
}

int make_memfd(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("fuzz_input: memfd_create");
    std::abort();
  }
  return fd;
}

// The three descriptors of a run, made once per process and emptied before each input.
struct Files {
  int in = make_memfd("fuzz-in");
  int out = make_memfd("fuzz-out");
  int err = make_memfd("fuzz-err");
  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() {
    ::close(in);
    ::close(out);
    ::close(err);
  }
};

void reset(int fd) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    std::perror("fuzz_input: reset");
    std::abort();
  }
}

void fill(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      std::perror("fuzz_input: write");
      std::abort();
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    std::perror("fuzz_input: lseek");
    std::abort();
  }
}

std::string contents(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::perror("fuzz_input: fstat");
    std::abort();
  }
  std::string s(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < s.size()) {
    const ssize_t n = ::pread(fd, s.data() + got, s.size() - got, static_cast<off_t>(got));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      std::perror("fuzz_input: pread");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  return s;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// True when s is a sequence of "YES\n" and "NO\n" lines.
bool only_answers(std::string_view s) {
  while (!s.empty()) {
    if (s.starts_with("YES\n")) {
      s.remove_prefix(4);
    } else if (s.starts_with("NO\n")) {
      s.remove_prefix(3);
    } else {
      return false;
    }
  }
  return true;
}

// What one run left behind.
struct Outcome {
  int status;
  bool out_left_open;   // standard output was not closed
  std::string printed;  // standard output
  std::string said;     // standard error
};

// True when s is nothing but "pathclear: warning: " lines, at most one of each kind: input
// after the last query (which names the query count too), updates outside the sweep's
// times, queries outside them.
bool only_warnings(std::string_view s) {
  constexpr std::string_view kWarning = "pathclear: warning: ";
  constexpr std::string_view kKinds[] = {"the input goes on", " update", " quer"};
  bool seen[std::size(kKinds)] = {};
  while (!s.empty()) {
    const size_t end = s.find('\n');
    if (!s.starts_with(kWarning) || end == std::string_view::npos) return false;
    const std::string_view line = s.substr(kWarning.size(), end - kWarning.size());
    size_t kind = 0;
    while (kind < std::size(kKinds) && line.find(kKinds[kind]) == std::string_view::npos) ++kind;
    if (kind == std::size(kKinds) || seen[kind]) return false;
    seen[kind] = true;
    s.remove_prefix(end + 1);
  }
  return true;
}

// One run of the program on the input with the given arguments after the program name.
Outcome run_once(Files& files, const uint8_t* data, size_t size, std::vector<const char*> args) {
  reset(files.in);
  reset(files.out);
  reset(files.err);
  fill(files.in, data, size);
  // run() closes its output once it has written answers, so it gets a descriptor of its own.
  const int out = ::dup(files.out);
  if (out < 0) {
    std::perror("fuzz_input: dup");
    std::abort();
  }
  args.insert(args.begin(), "pathclear");
  const int argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  Outcome outcome{};
  outcome.status = pathclear::run(argc, args.data(), files.in, out, files.err);
  outcome.out_left_open = is_open(out);
  if (outcome.out_left_open) ::close(out);
  outcome.printed = contents(files.out);
  outcome.said = contents(files.err);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  const Outcome alone = run_once(files, data, size, {"--threads", "1"});
  // Shared among threads, the work must come to the very same end.
  const Outcome shared = run_once(files, data, size, {"--threads", "3"});
  if (shared.status != alone.status || shared.printed != alone.printed ||
      shared.said != alone.said || shared.out_left_open != alone.out_left_open) {
    broken("--threads 3 ended otherwise than --threads 1 (shown)", shared.printed, shared.said);
  }
  const int status = alone.status;
  const std::string& printed = alone.printed;
  const std::string& said = alone.said;
  const bool out_left_open = alone.out_left_open;
  switch (status) {
    case 0:
      // A run with answers closes its output to see the last write fail; one with none
      // leaves it alone.
      if (out_left_open && !printed.empty()) {
        broken("exit 0 with answers but standard output was not closed", printed, said);
      }
      if (!only_warnings(said)) broken("exit 0 with a message other than warnings", printed, said);
      if (!only_answers(printed)) broken("exit 0 with output other than YES/NO lines", printed, said);
      break;
    case 1:
      if (!printed.empty()) broken("exit 1 with output", printed, said);
      if (!said.starts_with("pathclear: -:") || !said.ends_with("\n") ||
          said.find('\n') != said.size() - 1) {
        broken("exit 1 without exactly one located message line", printed, said);
      }
      break;
    default:
      broken("exit status other than 0 or 1 on an in-memory input", printed, said);
  }
  return 0;
}
