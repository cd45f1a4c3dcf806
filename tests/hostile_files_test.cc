// The built program against inputs made to cost it memory or to confuse its descriptors:
// long runs of white space, closed standard descriptors.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "case_name.h"
#include "child_process.h"
#include "temp_dir.h"

namespace pathclear::test {
namespace {

constexpr std::chrono::seconds kBound{60};

// ---------------------------------------------------------------------------------------
// White space, however much of it, costs no memory.

// A path of three nodes, an update that blocks it and a query at that time, split in two
// where a run of white space goes.
struct WhitespaceRun {
  std::string name;    // test name
  std::string before;  // the input before the run
  std::string after;   // the input after it
  char space;          // what the run is made of
};

void PrintTo(const WhitespaceRun& c, std::ostream* os) { *os << c.name; }

const std::string kSmall = "3 1 1\n1 2\n2 3\n5 10 1 3\n5 1 3\n";

std::vector<WhitespaceRun> whitespace_runs() {
  const auto split = [](const char* name, size_t at, char space) {
    return WhitespaceRun{name, kSmall.substr(0, at), kSmall.substr(at), space};
  };
  return {
      split("AtTheStart", 0, ' '),
      split("InTheHeader", 2, '\n'),
      split("BetweenEdges", 10, ' '),
      split("BeforeAQuery", 22, '\t'),
      split("AtTheEnd", kSmall.size(), '\n'),
  };
}

// Bytes of white space in each run: several times what a leak would need to show.
constexpr size_t kRunMiB = 32;
// What the run may add to the peak memory of the same input without it: a chunk buffer per
// thread and such, but nothing that grows with the run.
constexpr long kAllowedKiB = 12 << 10;

class WhitespaceMemory : public testing::TestWithParam<WhitespaceRun> {
 protected:
  static std::string run_of(char space) { return std::string(kRunMiB << 20, space); }
};

// How a measured run ended, and its peak memory.
struct Measured {
  ChildEnd end;
  long peak_kib;  // the most it held resident at once
};

// Runs the built program with `args` as `start` starts it (run_child or run_child_fed with
// a list of arguments), measuring its peak memory through a file in `dir`.
template <class Start>
Measured measured(const TempDir& dir, const std::vector<std::string>& args, Start start) {
  const std::string peak_file = (dir.path() / "peak").string();
  std::vector<std::string> wrapped = {PATHCLEAR_PEAK_MEMORY, peak_file, PATHCLEAR_BINARY};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  Measured run{start(wrapped), -1};
  const OwnedFd peak(::open(peak_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (peak.get() >= 0) run.peak_kib = std::stol(read_fully(peak.get()));
  return run;
}

// With one thread, two and the default; from a file named, a file as standard input and a
// pipe. Each is held to the peak of the same input without the run, run the same way.
TEST_P(WhitespaceMemory, PeakDoesNotGrowWithTheRun) {
  if (kAddressSanitizer || kThreadSanitizer) {
    GTEST_SKIP() << "a sanitizer's own memory grows with the memory the program touches";
  }
  const WhitespaceRun& c = GetParam();
  const TempDir dir("whitespace");
  const std::string spaced = dir.write("spaced.in", c.before + run_of(c.space) + c.after);
  const std::string plain = dir.write("plain.in", kSmall);
  const OwnedFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  for (const char* threads : {"1", "2", ""}) {
    std::vector<std::string> args;
    if (*threads != '\0') args = {"--threads", threads};
    SCOPED_TRACE(*threads != '\0' ? std::string("--threads ") + threads : "default threads");
    const auto named = [&](const std::string& file) {
      std::vector<std::string> with_file = args;
      with_file.push_back(file);
      return measured(dir, with_file, [&](const std::vector<std::string>& command) {
        return run_child(command, nothing.get(), kBound);
      });
    };
    const OwnedFd in(::open(spaced.c_str(), O_RDONLY | O_CLOEXEC));
    const Producer piped{c.before, std::string(1 << 20, c.space), kRunMiB, c.after, false};
    const Measured reference = named(plain);
    ASSERT_EQ(reference.end.status, 0) << reference.end.err;
    ASSERT_GT(reference.peak_kib, 0);
    const std::vector<std::pair<const char*, Measured>> runs = {
        {"named file", named(spaced)},
        {"file as standard input",
         measured(dir, args,
                  [&](const std::vector<std::string>& command) {
                    return run_child(command, in.get(), kBound);
                  })},
        {"pipe", measured(dir, args, [&](const std::vector<std::string>& command) {
           return run_child_fed(command, piped, kBound);
         })},
    };
    for (const auto& [how, run] : runs) {
      SCOPED_TRACE(how);
      ASSERT_TRUE(run.end.in_time);
      EXPECT_EQ(run.end.status, 0) << run.end.err;
      EXPECT_EQ(run.end.out, reference.end.out);
      EXPECT_LE(run.peak_kib, reference.peak_kib + kAllowedKiB)
          << "the plain input peaks at " << reference.peak_kib << " KiB";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, WhitespaceMemory, testing::ValuesIn(whitespace_runs()),
                         test::CaseName());


// ---------------------------------------------------------------------------------------
// Closed standard descriptors.

// Where descriptor `fd` of process `pid` leads, as /proc shows it; "" when it is not open.
std::string link_of(pid_t pid, int fd) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  std::string target(256, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  return length < 0 ? "" : target.substr(0, static_cast<size_t>(length));
}

// Started with standard error closed and the progress line asked for, the program must not
// give number 2 to a descriptor of its own (the reading's wake-up descriptor, opened when
// the tree is laid out beside the reading of a pipe), where the line would be written. The
// run is caught while it waits for events that never come.
TEST(ClosedDescriptors, StandardErrorStaysClosedToTheProgram) {
  std::string input = "70000 1 1\n";
  for (int i = 1; i < 70000; ++i) input += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const OwnedFd read_end(ends[0]);
  const OwnedFd write_end(ends[1]);
  const OwnedFd out(memory_file("closed-err-out"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  std::vector<std::string> args = {PATHCLEAR_BINARY, "--progress", "--threads", "2"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  write_fully(write_end.get(), input);
  // The wake-up descriptor shows once the reading of the events has begun.
  int wake_fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (wake_fd < 0 && std::chrono::steady_clock::now() < deadline) {
    for (int fd = 0; fd < 64 && wake_fd < 0; ++fd) {
      if (link_of(pid, fd) == "anon_inode:[eventfd]") wake_fd = fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string err_link = link_of(pid, STDERR_FILENO);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_GE(wake_fd, 0) << "the reading never waited on its wake-up descriptor";
  EXPECT_GT(wake_fd, STDERR_FILENO);
  EXPECT_EQ(err_link, "/dev/null");
}

}  // namespace
}  // namespace pathclear::test
