// The command line, input files and output failures, in-process through run() and end to end
// through the built program.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "child_process.h"
#include "run_program.h"
#include "temp_dir.h"
#include "version.h"

namespace pathclear {
namespace {

using test::ChildEnd;
using test::OwnedFd;
using test::run_child;
using test::run_program;
using test::run_script;
using test::RunResult;
using test::TempDir;

// A small input and its answers.
constexpr std::string_view kInput = "3 1 2\n1 2\n2 3\n1 3 1 3\n2 1 3\n4 3 1\n";
constexpr std::string_view kAnswers = "NO\nYES\n";
// Stands on standard input where a file is to be read instead.
constexpr std::string_view kNotAnInput = "not an input\n";

// The line after a usage fault's message.
const std::string kUsageHint = "\nTry 'pathclear --help' for more information.\n";

// A memory file holding `content`, positioned at its start.
int memory_input(std::string_view content) {
  const int fd = test::memory_file("cli-in");
  if (fd < 0) test::throw_errno("memfd_create");
  test::write_fully(fd, content);
  if (::lseek(fd, 0, SEEK_SET) != 0) test::throw_errno("lseek");
  return fd;
}

// Runs `pathclear ARGS...` with the given standard input and output descriptors; returns
// the exit status and what it wrote to standard error. run() may close out_fd; when it
// leaves it open it is closed here, so the caller must not use it afterwards.
struct Outcome {
  int status;
  std::string err;
};

Outcome run_on(std::vector<std::string> args, int in_fd, int out_fd) {
  const OwnedFd err(test::memory_file("cli-err"));
  args.insert(args.begin(), "pathclear");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const int status = run(static_cast<int>(args.size()), argv.data(), in_fd, out_fd, err.get());
  // Nothing else opens files while the tests run, so a number that is still valid is ours.
  if (::fcntl(out_fd, F_GETFD) != -1) ::close(out_fd);
  return {status, test::read_fully(err.get())};
}

// Ignores SIGPIPE for the scope, so that a write to a closed pipe fails with EPIPE.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, &saved_) != 0) test::throw_errno("sigaction");
  }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

// Makes `dir` the working directory for the scope.
class ChangeDir {
 public:
  explicit ChangeDir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ChangeDir(const ChangeDir&) = delete;
  ChangeDir& operator=(const ChangeDir&) = delete;
  ~ChangeDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};

std::string reason(int err) { return std::strerror(err); }

// ---------------------------------------------------------------------------------------
// Where the input comes from.

TEST(CliTest, ReadsTheNamedFileNotStandardInput) {
  const TempDir dir("cli");
  const std::string file = dir.write("input", kInput);
  const RunResult r = run_program(kNotAnInput, {file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnswers);
  EXPECT_EQ(r.err, "");
}

TEST(CliTest, DashAndNoArgumentReadStandardInput) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               std::vector<std::string>{"-"}}) {
    const RunResult r = run_program(kInput, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnswers);
    EXPECT_EQ(r.err, "");
  }
}

// A pseudo-terminal in its usual line mode, in which Ctrl-D at the start of a line ends the
// input: the program reads its terminal end, the test types at the other.
class TypedInput {
 public:
  TypedInput() : controller_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (::grantpt(controller_.get()) != 0 || ::unlockpt(controller_.get()) != 0) {
      test::throw_errno("unlockpt");
    }
    terminal_ = ::open(::ptsname(controller_.get()), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) test::throw_errno("open terminal");
  }
  TypedInput(const TypedInput&) = delete;
  TypedInput& operator=(const TypedInput&) = delete;
  ~TypedInput() { ::close(terminal_); }

  int terminal() const { return terminal_; }
  // Types `text` and then Ctrl-D, which ends the input.
  void type_and_end(std::string_view text) const {
    test::write_fully(controller_.get(), text);
    test::write_fully(controller_.get(), "\x04");
  }

 private:
  OwnedFd controller_;
  int terminal_ = -1;
};

// The size of what has been written to a memory file so far, read without moving its offset,
// which the writer shares.
size_t written(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) test::throw_errno("fstat");
  return static_cast<size_t>(file.st_size);
}

// With no file named and standard input a terminal, the program says where it reads from and
// how to end it, on standard error and before it waits for the first byte; the answers are
// untouched. Not when a file or "-" is named, nor with --quiet.
TEST(CliTest, SaysWhenItReadsTheInputFromTheTerminal) {
  const TempDir dir("cli");
  const std::string file = dir.write("input", kInput);
  const std::string hint = "pathclear: reading the input from the terminal; end it with Ctrl-D\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool told;
  };
  const Case cases[] = {
      {"no file", {}, true},
      {"no file, options", {"--threads", "2", "--format=text"}, true},
      {"standard input named", {"-"}, false},
      {"standard input named after --", {"--", "-"}, false},
      {"a file named", {file}, false},
      {"quiet", {"-q"}, false},
      {"quiet, long", {"--quiet"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TypedInput keyboard;
    const OwnedFd out(test::memory_file("cli-out"));
    const OwnedFd err(test::memory_file("cli-err"));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "pathclear");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    // Typed ahead where no note is due, so that a run that waits for it anyway still ends.
    if (!c.told) keyboard.type_and_end(kInput);
    const int given = ::dup(out.get());
    ASSERT_GE(given, 0);
    int status = -1;
    std::thread program([&] {
      status = run(static_cast<int>(args.size()), argv.data(), keyboard.terminal(), given,
                   err.get());
    });
    if (c.told) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (written(err.get()) < hint.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_GE(written(err.get()), hint.size()) << "no note while the program waits for input";
      keyboard.type_and_end(kInput);
    }
    program.join();
    if (::fcntl(given, F_GETFD) != -1) ::close(given);  // left open by a run that failed
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_fully(out.get()), kAnswers);
    EXPECT_EQ(test::read_fully(err.get()), c.told ? hint : "");
  }
}

TEST(CliTest, MessagesNameTheFile) {
  const TempDir dir("cli");
  const std::string file = dir.write("bad", "2 0 1\n1 2\n1 1 3\n");
  const RunResult r = run_program(kInput, {file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pathclear: " + file +
                       ":3:5: node 3 is out of range (the second node of query 1): nodes are 1 to 2\n");
}

// Every problem with a file reads "pathclear: FILE: reason", standard input being "-".
TEST(CliTest, EveryFileProblemInOneForm) {
  const TempDir dir("cli");
  const std::string absent = (dir.path() / "absent").string();
  const std::string locked = dir.write("locked", kInput);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::string directory = dir.path().string();
  const OwnedFd directory_in(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const OwnedFd write_only_in(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const OwnedFd unused_in(memory_input(kNotAnInput));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int in_fd;
    std::string err;
  };
  std::vector<Case> cases = {
      {"missing file", {absent}, unused_in.get(), absent + ": " + reason(ENOENT)},
      {"directory", {directory}, unused_in.get(), directory + ": " + reason(EISDIR)},
      {"directory as standard input", {}, directory_in.get(), "-: " + reason(EISDIR)},
      // Memory at address 0 is never mapped, so reading it fails.
      {"read error", {"/proc/self/mem"}, unused_in.get(), "/proc/self/mem: " + reason(EIO)},
      {"standard input not open for reading", {"-"}, write_only_in.get(),
       "-: " + reason(EBADF)},
  };
  // File permissions do not bind the superuser.
  if (::geteuid() != 0) {
    cases.push_back({"unreadable file", {locked}, unused_in.get(), locked + ": " + reason(EACCES)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run_on(c.args, c.in_fd, test::memory_file("cli-out"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "pathclear: " + c.err + "\n");
  }
}

// Whatever stops a run, it ends in one "pathclear: " line and a status, an exception of an
// unforeseen kind included.
TEST(CliTest, EveryFailureEndsInOneLine) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"rejected input", std::make_exception_ptr(Failure(FaultKind::kInput, "-:1:1: bad", {1, 1})), 1,
       "pathclear: -:1:1: bad\n"},
      {"could not run", std::make_exception_ptr(Failure(FaultKind::kCannotWrite, "write error: x")), 2,
       "pathclear: write error: x\n"},
      {"memory", std::make_exception_ptr(std::bad_alloc()), 2, "pathclear: out of memory\n"},
      {"container too large", std::make_exception_ptr(std::length_error("vector")), 2,
       "pathclear: out of memory\n"},
      {"unforeseen exception", std::make_exception_ptr(std::logic_error("odd state")), 2,
       "pathclear: internal error: odd state\n"},
      {"not an exception class", std::make_exception_ptr(42), 2,
       "pathclear: internal error: an exception of unknown type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OwnedFd err(test::memory_file("cli-failure"));
    EXPECT_EQ(tell_failure(c.failure, err.get()), c.status);
    EXPECT_EQ(test::read_fully(err.get()), c.err);
  }
}

// ---------------------------------------------------------------------------------------
// Options.

// Every option the program takes, as a run that uses it (a FILE of "-" ends the ones that
// read standard input).
struct OptionUse {
  const char* option;             // as listed in --help
  std::vector<std::string> args;  // a run that uses it
};
const OptionUse kOptionUses[] = {
    {"--explain", {"--explain", "-"}},
    {"--format", {"--format", "tsv", "-"}},
    {"-j", {"-j", "2", "-"}},
    {"--threads", {"--threads", "2", "-"}},
    {"--stats", {"--stats", "-"}},
    {"--progress", {"--progress", "-"}},
    {"--no-progress", {"--no-progress", "-"}},
    {"-q", {"-q", "-"}},
    {"--quiet", {"--quiet", "-"}},
    {"-h", {"-h"}},
    {"--help", {"--help"}},
    {"-V", {"-V"}},
    {"--version", {"--version"}},
};

// The options --help lists: in its "Options:" section, the words that begin with '-' at the
// start of a line ("-j, --threads N" lists -j and --threads).
std::vector<std::string> listed_options(const std::string& help) {
  std::vector<std::string> listed;
  const size_t from = help.find("\nOptions:\n");
  const size_t to = help.find("\n\n", from + 1);
  std::istringstream section(help.substr(from, to - from));
  for (std::string line; std::getline(section, line);) {
    std::istringstream words(line);
    for (std::string word; words >> word && word.starts_with("-");) {
      listed.push_back(word.substr(0, word.find_first_of(",=[")));
    }
  }
  return listed;
}

TEST(CliTest, HelpListsEveryOptionAndTheExitStatuses) {
  const RunResult r = run_program(kNotAnInput, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("Usage: pathclear [OPTION]... [FILE]\n")) << r.out;
  const std::vector<std::string> listed = listed_options(r.out);
  for (const OptionUse& use : kOptionUses) {
    SCOPED_TRACE(use.option);
    EXPECT_NE(std::find(listed.begin(), listed.end(), use.option), listed.end()) << r.out;
    const RunResult used = run_program(kInput, use.args);
    EXPECT_EQ(used.status, 0) << used.err;
  }
  // Nothing is listed that the program does not take.
  for (const std::string& option : listed) {
    EXPECT_TRUE(std::any_of(std::begin(kOptionUses), std::end(kOptionUses),
                            [&](const OptionUse& use) { return option == use.option; }))
        << option << " is listed but not known to this test";
    const RunResult used = run_program(kInput, {option});
    EXPECT_EQ(used.err.find("unrecognized option"), std::string::npos) << option << ": "
                                                                       << used.err;
  }
  // The long options begin with letters of their own, so that a prefix is never ambiguous
  // (a fault the parser words only as an unrecognized option).
  std::vector<char> firsts;
  for (const std::string& option : listed) {
    if (option.starts_with("--")) firsts.push_back(option[2]);
  }
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(std::adjacent_find(firsts.begin(), firsts.end()), firsts.end()) << r.out;
  // Within 80 columns, and ending with where the manual is and how to report a bug: the
  // README's section, as there is no address to give (and none is made up).
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_TRUE(r.out.ends_with(
      "\nFull documentation: man pathclear\n"
      "Reporting bugs: pathclear has no public address; see \"Reporting bugs\" in the\n"
      "README.md of its source tree (installed in share/doc/pathclear).\n"))
      << r.out;
  for (const char* made_up : {"http", "www.", "@", "example."}) {
    EXPECT_EQ(r.out.find(made_up), std::string::npos) << made_up;
  }
  // The statuses may wrap across lines; compare with the layout flattened.
  std::string flat = r.out;
  for (char& ch : flat) {
    if (ch == '\n') ch = ' ';
  }
  EXPECT_NE(flat.find("0 answers printed"), std::string::npos) << r.out;
  EXPECT_NE(flat.find("1 input rejected"), std::string::npos) << r.out;
  EXPECT_NE(flat.find("2 could not run"), std::string::npos) << r.out;
}

// GNU form: the name and version on the first line, how it was built below.
TEST(CliTest, VersionPrintsNameVersionCommitAndBuildType) {
  const RunResult r = run_program(kNotAnInput, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("pathclear " + std::string(kVersion) + "\n")) << r.out;
  if (!kCommit.empty()) {
    EXPECT_NE(r.out.find("\ncommit " + std::string(kCommit) + "\n"), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("\nbuild type " + std::string(kBuildType) + "\n"), std::string::npos)
      << r.out;
  // The version is three dot-separated numbers.
  const std::string version(kVersion);
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
  EXPECT_EQ(version.find(".."), std::string::npos) << version;
}

// Faults worded as getopt_long(3) tools word them, each followed by the pointer to --help.
TEST(CliTest, UsageFaultsInTheWordsOfTheUsualTools) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-x"}, "invalid option -- 'x'"},
      {{"-qx"}, "invalid option -- 'x'"},  // inside a bundle
      {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
      {{"--frobnicate=1"}, "unrecognized option '--frobnicate=1'"},
      {{"---"}, "unrecognized option '---'"},
      {{"-", "--bogus"}, "unrecognized option '--bogus'"},  // after the file
      {{"--help=yes"}, "option '--help' doesn't allow an argument"},
      {{"--expl=1"}, "option '--explain' doesn't allow an argument"},
      {{"--quiet=no"}, "option '--quiet' doesn't allow an argument"},
      {{"--threads"}, "option '--threads' requires an argument"},
      {{"--thr"}, "option '--threads' requires an argument"},
      {{"--format"}, "option '--format' requires an argument"},
      {{"-j"}, "option requires an argument -- 'j'"},
      {{"-qj"}, "option requires an argument -- 'j'"},
      {{"--format=xml"}, "invalid format 'xml': expected text, tsv or jsonl"},
      {{"--format", "TSV"}, "invalid format 'TSV': expected text, tsv or jsonl"},
      {{"--stats=yaml"}, "invalid statistics format 'yaml': expected text or json"},
      {{"--stats="}, "invalid statistics format '': expected text or json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult r = run_program(kInput, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pathclear: " + c.message + kUsageHint);
  }
}

// Bundled short options, values after '=' or in the next argument, unique prefixes of long
// options, and options after the file all mean what they say.
TEST(CliTest, OptionsTheWayGetoptLongTakesThem) {
  const TempDir dir("cli");
  const std::string file = dir.write("input", kInput);
  const std::string tsv = "query\tanswer\n1\tNO\n2\tYES\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-qj4", file}, std::string(kAnswers)},
      {{"-qj", "4", file}, std::string(kAnswers)},
      {{"-q", "-j2", file}, std::string(kAnswers)},
      {{"--thr=2", "--qu", file}, std::string(kAnswers)},
      {{"--form=tsv", file}, tsv},
      {{"--format", "tsv", file}, tsv},
      {{file, "--format=tsv"}, tsv},  // after the file
      {{file, "--format=jsonl"}, "{\"query\":1,\"answer\":\"NO\"}\n{\"query\":2,\"answer\":\"YES\"}\n"},
      {{"--format=tsv", "--format=text", file}, std::string(kAnswers)},  // the last one counts
      {{"--e", "--no-p", file},
       "NO: edge 1-2 has mark 3 from update 1 (line 4)\nYES\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult r = run_program(kNotAnInput, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  for (const std::string option : {"-h", "--he", "-V", "--vers", "-qh"}) {
    SCOPED_TRACE(option);
    const RunResult r = run_program(kNotAnInput, {option});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(option.ends_with("h") || option == "--he" ? "Usage: pathclear"
                                                                          : "pathclear "))
        << r.out;
  }
}

TEST(CliTest, ThreadCountIsChecked) {
  // Any decimal form of 1 to 64, leading zeros and all.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--threads", "1"}, std::vector<std::string>{"--threads=2"},
        std::vector<std::string>{"--threads", "64", "-"}, std::vector<std::string>{"-j", "3"},
        std::vector<std::string>{"-j4"}, std::vector<std::string>{"--threads", "auto"},
        std::vector<std::string>{"--threads=auto"}, std::vector<std::string>{"-jauto"},
        std::vector<std::string>{"--threads", "07"}, std::vector<std::string>{"--threads", "007"},
        std::vector<std::string>{"--threads=0064"}, std::vector<std::string>{"-j", "002"},
        std::vector<std::string>{"--threads", "00000000000000000000000000000001"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run_program(kInput, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnswers);
  }
  for (const std::string value : {"0", "00", "65", "065", "640", "-1", "", "x", "2x", "+2", " 2",
                                  "2 ", "99999999999999999999999999", "18446744073709551617",
                                  "Auto", "auto2"}) {
    SCOPED_TRACE(value);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--threads", value}, std::vector<std::string>{"--threads=" + value},
          std::vector<std::string>{"-j", value}}) {
      const RunResult r = run_program(kInput, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "pathclear: invalid thread count '" + value +
                           "': expected 1 to 64 or auto" + kUsageHint);
    }
  }
}

// A name or argument that holds a control byte is quoted, bytes as quote() shows them, so
// that the message stays one line; any other is shown as it always was.
TEST(CliTest, NamesAndArgumentsWithControlBytesAreQuoted) {
  const TempDir dir("cli");
  const std::string base = dir.path().string() + "/";
  dir.write("bad\tname", "2 0 1\n1 2\n1 1 3\n");
  dir.write("caf\xc3\xa9 au lait", "2 0 1\n1 2\n1 1 3\n");
  std::filesystem::create_directory(dir.path() / "dir\x7f");
  const std::string out_of_range =
      ":3:5: node 3 is out of range (the second node of query 1): nodes are 1 to 2\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"line break in a missing file", {base + "no\nsuch"}, 2,
       "pathclear: \"" + base + "no\\x0asuch\": " + reason(ENOENT) + "\n"},
      {"tab in a file with a fault", {base + "bad\tname"}, 1,
       "pathclear: \"" + base + "bad\\x09name\"" + out_of_range},
      {"delete byte in a directory", {base + "dir\x7f"}, 2,
       "pathclear: \"" + base + "dir\\x7f\": " + reason(EISDIR) + "\n"},
      {"escape in an option", {"--\x1b[2Jhelp"}, 2,
       "pathclear: unrecognized option \"--\\x1b[2Jhelp\"" + kUsageHint},
      {"escape in a short option", {"-\x1b"}, 2,
       "pathclear: invalid option -- \"\\x1b\"" + kUsageHint},
      {"spaces beside a control byte in a file name", {base + "no such\tfile here"}, 2,
       "pathclear: \"" + base + "no such\\x09file here\": " + reason(ENOENT) + "\n"},
      {"spaces beside a control byte in a format", {"--format= tsv\x01 "}, 2,
       "pathclear: invalid format \" tsv\\x01 \": expected text, tsv or jsonl" + kUsageHint},
      {"empty file name", {""}, 2, "pathclear: '': " + reason(ENOENT) + "\n"},
      {"line break in a thread count", {"--threads", "2\n"}, 2,
       "pathclear: invalid thread count \"2\\x0a\": expected 1 to 64 or auto" + kUsageHint},
      {"carriage return in a thread count", {"--threads=\r4"}, 2,
       "pathclear: invalid thread count \"\\x0d4\": expected 1 to 64 or auto" + kUsageHint},
      // No control byte: as before, UTF-8 and spaces included.
      {"plain missing file", {base + "no such"}, 2,
       "pathclear: " + base + "no such: " + reason(ENOENT) + "\n"},
      {"UTF-8 file with a fault", {base + "caf\xc3\xa9 au lait"}, 1,
       "pathclear: " + base + "caf\xc3\xa9 au lait" + out_of_range},
      {"UTF-8 option", {"--caf\xc3\xa9"}, 2,
       "pathclear: unrecognized option '--caf\xc3\xa9'" + kUsageHint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_program(kInput, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // One line, and the pointer to --help after a usage fault.
    const bool usage = r.err.ends_with(kUsageHint);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), usage ? 2 : 1) << r.err;
  }
}

TEST(CliTest, MoreThanOneFileIsRejected) {
  const TempDir dir("cli");
  const std::string file = dir.write("input", kInput);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{file, file}, std::vector<std::string>{file, "-"},
        std::vector<std::string>{"-", "-"}, std::vector<std::string>{"--", file, file},
        std::vector<std::string>{"--", "--", "--"}, std::vector<std::string>{file, "--", "-x"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run_program(kInput, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pathclear: more than one input file given" + kUsageHint);
  }
}

TEST(CliTest, DoubleDashEndsOptions) {
  const TempDir dir("cli");
  dir.write("--help", kInput);
  dir.write("-input", "2 0 1\n1 2\n1 2 3\n");
  const ChangeDir in_dir(dir.path());

  RunResult r = run_program(kNotAnInput, {"--", "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnswers);

  r = run_program(kNotAnInput, {"--", "-input"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "pathclear: -input:3:5: node 3 is out of range (the second node of query 1): "
            "nodes are 1 to 2\n");

  // Without it the same word is options, the first of which is unknown.
  r = run_program(kNotAnInput, {"-input"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pathclear: invalid option -- 'i'" + kUsageHint);

  // Only the first "--" ends the options: a second one is a file name.
  dir.write("--", kInput);
  r = run_program(kNotAnInput, {"--", "--"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnswers);
  r = run_program(kNotAnInput, {"-q", "--", "--", "--quiet"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pathclear: more than one input file given" + kUsageHint);
}

// An input that starts as a compressed file does is named so, with the command that
// reads it, in place of the fault at its first byte.
TEST(CliTest, CompressedInputIsNamedWithTheCommandThatReadsIt) {
  const TempDir dir("cli");
  struct Case {
    const char* kind;
    std::string magic;
    const char* reader;
  };
  const Case cases[] = {
      {"gzip", "\x1f\x8b\x08\x00\x00\x00\x00\x00", "zcat"},
      {"xz", std::string("\xfd" "7zXZ\0\0\x04", 8), "xzcat"},
      {"zstd", "\x28\xb5\x2f\xfd\x04\x58", "zstdcat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string tail = c.kind + std::string(" data \n 1 2 3\n");
    const std::string plain = dir.write("in.gz", c.magic + tail);
    const std::string spaced = dir.write("it's here.gz", c.magic + tail);
    const std::string dashed = dir.write("-in.gz", c.magic + tail);
    const std::string told = ": looks compressed (" + std::string(c.kind) +
                             "); decompress it first, e.g. " + c.reader + " ";
    struct Run {
      std::vector<std::string> args;
      std::string err;
    };
    const Run runs[] = {
        {{plain}, "pathclear: " + plain + told + plain + " | pathclear\n"},
        {{spaced}, "pathclear: " + spaced + told + "'" + dir.path().string() +
                       "/it'\\''s here.gz' | pathclear\n"},
        {{"-"}, "pathclear: -" + told + "FILE | pathclear\n"},
    };
    for (const Run& run : runs) {
      const RunResult r = run_program(c.magic + tail, run.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, run.err);
    }
    {
      // A name that starts with '-' is given to the command as a path.
      const ChangeDir in_dir(dir.path());
      const RunResult r = run_program(kNotAnInput, {"--", "-in.gz"});
      EXPECT_EQ(r.err, "pathclear: -in.gz" + told + "./'-in.gz' | pathclear\n");
    }
    // Only at the very start: further in, the bytes are a fault like any other.
    const RunResult later = run_program(" " + c.magic + tail, {});
    EXPECT_EQ(later.status, 1);
    EXPECT_EQ(later.err.find("compressed"), std::string::npos) << later.err;
    EXPECT_TRUE(later.err.starts_with("pathclear: -:1:2: expected an integer")) << later.err;
  }
}

// The warnings of an accepted input are written before its first answer, the statistics
// after its last; all three reach one descriptor in that order.
TEST(CliTest, WarningsComeBeforeTheAnswers) {
  const std::string input = "2 0 2\n1 2\n0 1 2\n5 1 2\n9 9 9\n";
  const OwnedFd in(memory_input(input));
  const OwnedFd both(test::memory_file("cli-both"));
  const int out = ::dup(both.get());
  ASSERT_GE(out, 0);
  const char* const argv[] = {"pathclear", "--stats", nullptr};
  EXPECT_EQ(run(2, argv, in.get(), out, both.get()), 0);
  if (::fcntl(out, F_GETFD) != -1) ::close(out);
  const std::string all = test::read_fully(both.get());
  const size_t first_warning = all.find("pathclear: warning: 1 query is at a time outside");
  const size_t second_warning = all.find("pathclear: warning: the input goes on");
  const size_t answers = all.find("NO\nYES\n");
  const size_t stats = all.find("pathclear: statistics\n");
  EXPECT_EQ(first_warning, 0u) << all;
  EXPECT_LT(first_warning, second_warning) << all;
  EXPECT_LT(second_warning, answers) << all;
  EXPECT_NE(answers, std::string::npos) << all;
  EXPECT_LT(answers, stats) << all;
  EXPECT_NE(stats, std::string::npos) << all;
}

// ---------------------------------------------------------------------------------------
// Output.

// main relies on run() closing standard output itself, so that a failing last write is seen.
TEST(CliTest, ClosesOutputDescriptorAfterAnswers) {
  const OwnedFd in(memory_input(kInput));
  const OwnedFd out(test::memory_file("cli-out"));
  const OwnedFd err(test::memory_file("cli-err"));
  const int given = ::dup(out.get());
  ASSERT_GE(given, 0);
  const char* const argv[] = {"pathclear", nullptr};
  EXPECT_EQ(run(1, argv, in.get(), given, err.get()), 0);
  const bool closed = ::fcntl(given, F_GETFD) == -1 && errno == EBADF;
  if (!closed) ::close(given);
  EXPECT_TRUE(closed);
  EXPECT_EQ(test::read_fully(out.get()), kAnswers);
  EXPECT_EQ(test::read_fully(err.get()), "");
}

// Output that cannot be written.

TEST(CliTest, FullDeviceIsAWriteError) {
  const std::string many_queries = [] {
    // More answers than one output block holds, so the failure comes from a full block too.
    std::string in = "2 0 400000\n1 2\n";
    for (int i = 0; i < 400000; ++i) in += "0 1 2\n";
    return in;
  }();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string_view input;
  };
  for (const Case& c : {Case{"answers", {}, kInput}, Case{"many answers", {}, many_queries},
                        Case{"help", {"--help"}, kNotAnInput},
                        Case{"version", {"--version"}, kNotAnInput}}) {
    SCOPED_TRACE(c.name);
    const OwnedFd in(memory_input(c.input));
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << reason(errno);
    const Outcome r = run_on(c.args, in.get(), full);
    EXPECT_EQ(r.status, 2);
    // The warnings of an accepted input come first, before the answers are written.
    const std::string warning =
        c.input == many_queries ? "pathclear: warning: 400000 queries are at times outside 1 to "
                                  "100000 and print NO (the first on line 3)\n"
                                : "";
    EXPECT_EQ(r.err, warning + "pathclear: write error: " + reason(ENOSPC) + "\n");
  }
}

TEST(CliTest, ClosedPipeIsAWriteError) {
  const IgnoreSigpipe ignore;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << reason(errno);
  ::close(ends[0]);
  const OwnedFd in(memory_input(kInput));
  const Outcome r = run_on({}, in.get(), ends[1]);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pathclear: write error: " + reason(EPIPE) + "\n");
}

// Standard error that cannot be written. Statistics are asked for, so losing them is a
// write error, as losing the answers is; warnings are told unasked and, like the message of
// a run that failed, leave the status as it was. The answers are written either way.
TEST(CliTest, FullStandardError) {
  const std::string warned = "2 0 1\n1 2\n0 1 2\n";  // a query outside the times swept
  const std::string rejected = "2 0 1\n1 2\n1 1\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string_view input;
    int status;
  };
  const Case cases[] = {
      {"statistics", {"--stats"}, kInput, 2},
      {"statistics as json", {"--stats=json"}, kInput, 2},
      {"statistics of explained answers", {"--stats", "--explain", "--format=tsv"}, kInput, 2},
      {"statistics of no queries", {"--stats"}, "1 0 0\n", 2},
      {"statistics and warnings, quiet", {"--stats", "-q"}, warned, 2},
      {"warnings", {}, warned, 0},
      {"warnings of explained answers", {"--explain"}, warned, 0},
      {"a rejected input", {"--stats"}, rejected, 1},
      {"a usage fault", {"--bogus"}, kInput, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult writable = run_program(c.input, c.args);
    const OwnedFd in(memory_input(c.input));
    const OwnedFd out(test::memory_file("cli-out"));
    const int given = ::dup(out.get());
    ASSERT_GE(given, 0);
    const OwnedFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "pathclear");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    EXPECT_EQ(run(static_cast<int>(args.size()), argv.data(), in.get(), given, full.get()),
              c.status);
    if (::fcntl(given, F_GETFD) != -1) ::close(given);
    EXPECT_EQ(test::read_fully(out.get()), writable.out);
  }
}

// ---------------------------------------------------------------------------------------
// The built program, so that main's wiring of the descriptors and the status is covered.

// Every run of the built program here ends well within this; one that does not has hung.
constexpr std::chrono::seconds kBound{60};

TEST(CliBinaryTest, AnswersFromFileAndStandardInput) {
  const TempDir dir("cli");
  const std::string file = dir.write("input", kInput);
  {
    const OwnedFd in(memory_input(kNotAnInput));
    const ChildEnd r = run_child({PATHCLEAR_BINARY, file}, in.get(), kBound);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnswers);
    EXPECT_EQ(r.err, "");
  }
  {
    const OwnedFd in(memory_input(kInput));
    const ChildEnd r = run_child({PATHCLEAR_BINARY}, in.get(), kBound);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnswers);
    EXPECT_EQ(r.err, "");
  }
  {
    // Standard input as a pipe, read in whatever pieces the pipe gives.
    const ChildEnd r = run_script("cat \"$2\" | \"$1\"", file, kBound);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnswers);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliBinaryTest, StatusesReachTheShell) {
  const TempDir dir("cli");
  const std::string good = dir.write("good", kInput);
  const std::string bad = dir.write("bad", "2 0 1\n1 2\n1 1\n");
  const std::string no_queries = dir.write("no queries", "3 1 0\n1 2\n2 3\n1 5 1 3\n");
  const std::string warned = dir.write("warned", "2 0 1\n1 2\n0 1 2\n");
  struct Case {
    const char* name;
    std::string script;
    std::string file;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"rejected", "\"$1\" \"$2\"", bad, 1, "",
       "pathclear: " + bad + ":4:1: input ended in query 1 of 1: expected time, node, node\n"},
      {"version", "\"$1\" --version | head -n 1", good, 0,
       "pathclear " + std::string(kVersion) + "\n", ""},
      {"unknown option", "\"$1\" --bogus \"$2\"", good, 2, "",
       "pathclear: unrecognized option '--bogus'" + kUsageHint},
      {"full device", "\"$1\" \"$2\" > /dev/full", good, 2, "",
       "pathclear: write error: " + reason(ENOSPC) + "\n"},
      {"closed output", "\"$1\" < \"$2\" >&-", good, 2, "",
       "pathclear: write error: " + reason(EBADF) + "\n"},
      // Nothing to write: the closed output is never used, as with the usual tools.
      {"closed output, no queries", "\"$1\" < \"$2\" >&-", no_queries, 0, "", ""},
      {"closed output, rejected", "\"$1\" < \"$2\" >&-", bad, 1, "",
       "pathclear: -:4:1: input ended in query 1 of 1: expected time, node, node\n"},
      // The tsv header is written even with no queries, so the output is used.
      {"full device, no queries, tsv", "\"$1\" --format=tsv \"$2\" > /dev/full", no_queries, 2,
       "", "pathclear: write error: " + reason(ENOSPC) + "\n"},
      {"closed output, no queries, tsv", "\"$1\" --format=tsv < \"$2\" >&-", no_queries, 2, "",
       "pathclear: write error: " + reason(EBADF) + "\n"},
      {"no queries, tsv", "\"$1\" --format=tsv < \"$2\"", no_queries, 0, "query\tanswer\n", ""},
      // Statistics asked for and lost are a write error; warnings lost are not.
      {"statistics to a full device", "\"$1\" --stats=json \"$2\" 2> /dev/full", good, 2,
       std::string(kAnswers), ""},
      {"statistics to a closed standard error", "\"$1\" --stats \"$2\" 2>&-", good, 2,
       std::string(kAnswers), ""},
      {"warnings to a full device", "\"$1\" \"$2\" 2> /dev/full", warned, 0, "NO\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildEnd r = run_script(c.script, c.file, kBound);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Header counts far beyond what the input holds must not make room ahead when the input is
// a pipe, whose size is not known: under a 1 GiB address-space cap the run still ends at
// the missing value, not in an allocation. (Under AddressSanitizer, which cannot start in
// so little address space, without the cap.)
TEST(CliBinaryTest, HugeCountsThroughAPipe) {
  const std::string cap = test::kAddressSanitizer ? "" : "ulimit -v 1048576 && ";
  const TempDir dir("cli");
  struct Case {
    const char* name;
    const char* input;
    std::string err;
  };
  const Case cases[] = {
      {"nodes", "2000000000 0 0\n1 2\n",
       "pathclear: -:3:1: input ended in edge 2 of 1999999999: expected node, node\n"},
      {"updates", "3 2000000000 0 1 2 2 3",
       "pathclear: -:1:23: input ended in update 1 of 2000000000: expected time, value, node, "
       "node\n"},
      {"queries", "3 0 2000000000\n1 2\n2 3\n5 1 2\n",
       "pathclear: -:5:1: input ended in query 2 of 2000000000: expected time, node, node\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.write(c.name, c.input);
    const ChildEnd r = run_script("cat \"$2\" | (" + cap + "exec \"$1\")", file, kBound);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace pathclear
