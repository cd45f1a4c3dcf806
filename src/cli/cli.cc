#include "cli/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "cli/command_line.h"
#include "engine/explain.h"
#include "cli/explained_lines.h"
#include "cli/progress.h"
#include "engine/reader.h"
#include "cli/report.h"
#include "engine/solve.h"
#include "cli/warnings.h"

namespace pathclear {

namespace {

// Told on standard error when the input is to be typed at the terminal.
constexpr std::string_view kTerminalHint =
    "pathclear: reading the input from the terminal; end it with Ctrl-D\n";

// Answers are written from a buffer of about this many bytes.
constexpr size_t kOutputBuffer = size_t{1} << 20;

// Writes all of data to fd, retrying interrupted and partial writes.
void write_all(int fd, std::string_view data, const char* what) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(FaultKind::kCannotWrite, std::string(what) + ": " + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
}

// Closes the output written to, so that a failure of its last write is reported rather
// than lost.
void close_output(int fd) {
  if (::close(fd) != 0 && errno != EINTR) {
    fail(FaultKind::kCannotWrite, std::string("write error: ") + std::strerror(errno));
  }
}

// True when there is nothing to print of `ans` in `format`: no answers, and no header line.
// The output is then left as it is: a run that writes nothing does not fail for an output it
// never used, closed or not.
bool nothing_to_print(const std::vector<uint8_t>& ans, AnswerFormat format) {
  std::string header;
  append_answer_header(format, false, header);
  return ans.empty() && header.empty();
}

// Prints the header line of `format`, if it has one, and one line per answer, written in
// output buffers, then closes fd so that a failure of the last write is reported rather than
// lost. Does nothing when there is nothing to print.
void print_answers(int fd, const std::vector<uint8_t>& ans, AnswerFormat format) {
  if (nothing_to_print(ans, format)) return;
  std::string header;
  append_answer_header(format, false, header);
  // Not zeroed first: every byte written out is one that the lines put there.
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
  char* const end = buffer.get() + kOutputBuffer;
  std::memcpy(buffer.get(), header.data(), header.size());
  char* put = buffer.get() + header.size();
  const size_t line = most_answer_line(format, ans.size());
  // An emptied buffer holds the header and a line of the longest number, so each write makes
  // room for more lines.
  static_assert(kOutputBuffer > 64 + kAnswersOverwrite);
  for (size_t i = 0; i < ans.size();) {
    // As many lines as surely fit in what is left of the buffer, or a full buffer written.
    const size_t left = static_cast<size_t>(end - put);
    const size_t fit = left > kAnswersOverwrite ? (left - kAnswersOverwrite) / line : 0;
    if (fit == 0) {
      write_all(fd, std::string_view(buffer.get(), static_cast<size_t>(put - buffer.get())),
                "write error");
      put = buffer.get();
      continue;
    }
    const size_t count = std::min(fit, ans.size() - i);
    put = put_answers(format, i + 1, ans.data() + i, count, put);
    i += count;
  }
  write_all(fd, std::string_view(buffer.get(), static_cast<size_t>(put - buffer.get())),
            "write error");
  close_output(fd);
}

// Prints the line of each query as `explainer` words it, then closes fd as print_answers()
// does.
void print_explained(int fd, const std::vector<uint8_t>& ans, AnswerFormat format,
                     const Explainer& explainer) {
  if (nothing_to_print(ans, format)) return;  // as print_answers()
  write_explained_lines(explainer, ans, format,
                        [fd](std::string_view block) { write_all(fd, block, "write error"); });
  close_output(fd);
}

// Writes the warnings to standard error. They are told unasked and change neither the
// answers nor the status, so a failure to write them is let pass, as if -q had been given.
void tell(int err_fd, const std::string& text) {
  try {
    write_all(err_fd, text, "write error");
  } catch (const Failure&) {
  }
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
        const SizeGates& gates, ProgressScreen* screen) {
  try {
    const Command cmd = parse_command_line(argc, argv);
    if (cmd.help || cmd.version) {
      write_all(out_fd, cmd.help ? std::string(usage_text()) : version_text(), "write error");
      close_output(out_fd);
      return kExitOk;
    }
    // Typed at a terminal, the input would otherwise be awaited without a word, which looks
    // like a hang to whoever meant to name a file.
    if (!cmd.file_named && !cmd.quiet && ::isatty(in_fd) == 1) {
      tell(err_fd, std::string(kTerminalHint));
    }
    int fd = in_fd;
    if (cmd.file != "-") {
      fd = ::open(cmd.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail(FaultKind::kCannotRead, shown_name(cmd.file) + ": " + std::strerror(errno));
    }
    const OpenedFile opened(fd == in_fd ? -1 : fd);
    // The line goes before the answers are written, which may go to the same terminal, and
    // before any message, which its destructor sees to when the run fails.
    std::optional<ProgressLine> progress;
    const std::chrono::milliseconds every(gates.progress.every_ms);
    if (cmd.progress == ProgressWhen::kAlways) {
      progress.emplace(err_fd, fd, std::chrono::milliseconds(0), every, kEstimateAfter, screen);
    } else if (cmd.progress == ProgressWhen::kTerminal && ::isatty(err_fd) == 1 &&
               ::isatty(fd) != 1) {
      // Not while the input is typed on a terminal: the line would be drawn into what is
      // being typed.
      progress.emplace(err_fd, fd, std::chrono::milliseconds(gates.progress.after_ms), every,
                       kEstimateAfter, screen);
    }
    RunReport report(progress ? &*progress : nullptr);
    std::optional<Explainer> explainer;
    if (cmd.explain) explainer.emplace();
    const std::vector<uint8_t> ans =
        solve(fd, cmd.file, cmd.threads, gates, &report, explainer ? &*explainer : nullptr);
    if (progress) progress->stop();
    // The input is accepted: its warnings are told before the answers, where a reader of
    // the first lines, or of a terminal, sees them.
    if (!cmd.quiet) tell(err_fd, warning_lines(report.warnings()));
    report.begin(Phase::kOutput);
    if (explainer) {
      print_explained(out_fd, ans, cmd.format, *explainer);
    } else {
      print_answers(out_fd, ans, cmd.format);
    }
    report.end(Phase::kOutput);
    // The statistics were asked for: losing them fails the run, as losing the answers does.
    if (cmd.stats == StatsFormat::kText) write_all(err_fd, report.statistics(ans), "write error");
    if (cmd.stats == StatsFormat::kJson) {
      write_all(err_fd, report.statistics_json(ans), "write error");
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
    status = exit_status(stop.kind());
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
