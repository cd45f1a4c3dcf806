// Fuzz target: whole runs of the program, as main makes them, on the fuzzer's bytes as
// standard input. Each input runs two ways: with the ordinary size gates and --threads 1, and
// with every gate open (kAllGatesOpen) and --threads 3; both must end the very same way. Besides the sanitizers' findings, a run is a finding when its outcome breaks the
// program's contract: exit 0 with anything but YES/NO lines on standard output, with
// anything but warnings on standard error, or with answers other than the brute-force
// oracle's (tests/oracle.h); exit 1 with output, or without exactly one "pathclear: -:..."
// line on standard error; any other status (nothing can fail to open, read or write here).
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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "oracle.h"

namespace {

// Reports a finding, with the run's standard output and a second text (by default its
// standard error), and stops the process for the fuzzer to keep the input.
[[noreturn]] void broken(const char* why, std::string_view out, std::string_view second,
                         const char* second_name = "stderr") {
  std::fprintf(stderr, "fuzz_input: %s\n--- stdout (%zu bytes) ---\n%.*s\n--- %s ---\n%.*s\n",
               why, out.size(), static_cast<int>(std::min<size_t>(out.size(), 4096)), out.data(),
               second_name, static_cast<int>(std::min<size_t>(second.size(), 4096)),
               second.data());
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

// One run of the program on the input with the given arguments after the program name and
// the given size gates.
Outcome run_once(Files& files, const uint8_t* data, size_t size, std::vector<const char*> args,
                 const pathclear::SizeGates& gates) {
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
  outcome.status = pathclear::run(argc, args.data(), files.in, out, files.err, gates);
  outcome.out_left_open = is_open(out);
  if (outcome.out_left_open) ::close(out);
  outcome.printed = contents(files.out);
  outcome.said = contents(files.err);
  return outcome;
}

// The first line, counted from 1, where two outputs differ.
size_t first_differing_line(std::string_view a, std::string_view b) {
  size_t line = 1;
  for (size_t i = 0; i < std::min(a.size(), b.size()) && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

// Accepted inputs held to the oracle, and those too large for it, told when the process ends.
struct OracleTally {
  size_t checked = 0;    // answers compared with the oracle's
  size_t too_large = 0;  // accepted, but left out as too large for the oracle
  OracleTally() = default;
  OracleTally(const OracleTally&) = delete;
  OracleTally& operator=(const OracleTally&) = delete;
  ~OracleTally() {
    std::fprintf(stderr, "fuzz_input: %zu accepted inputs checked against the oracle, %zu too large for it\n",
                 checked, too_large);
  }
};

OracleTally tally;

// Holds the answers of an accepted input to the oracle's.
void check_answers(const uint8_t* data, size_t size, const std::string& printed) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string expected;
  try {
    expected = pathclear::test::oracle_answers(input);
  } catch (const pathclear::test::OracleTooLarge&) {
    ++tally.too_large;
    return;
  } catch (const std::invalid_argument& e) {
    broken("the oracle turned down an input the program accepted", printed, e.what(), "oracle");
  }
  ++tally.checked;
  if (printed != expected) {
    const std::string why = "exit 0 with answers other than the oracle's from line " +
                            std::to_string(first_differing_line(printed, expected));
    broken(why.c_str(), printed, expected, "oracle");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  const Outcome alone = run_once(files, data, size, {"--threads", "1"}, pathclear::SizeGates{});
  // Every other way through the program, and the work shared among threads, must come to the
  // very same end.
  struct Way {
    const char* threads;
    pathclear::SizeGates gates;
    const char* name;
  };
  // One more way, the farthest from the first: every gate open and three threads. (The
  // regular tests run the mixed ways; here each way costs inputs a second.)
  const Way others[] = {
      {"3", pathclear::kAllGatesOpen, "--threads 3 with every gate open"},
  };
  for (const Way& way : others) {
    const Outcome other = run_once(files, data, size, {"--threads", way.threads}, way.gates);
    if (other.status != alone.status || other.printed != alone.printed ||
        other.said != alone.said || other.out_left_open != alone.out_left_open) {
      const std::string why = std::string(way.name) + " ended otherwise than --threads 1 (shown)";
      broken(why.c_str(), other.printed, other.said);
    }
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
      check_answers(data, size, printed);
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
