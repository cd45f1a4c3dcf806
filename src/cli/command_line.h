// The command line's words: the options, their values, the help and version texts.
#ifndef PATHCLEAR_COMMAND_LINE_H_
#define PATHCLEAR_COMMAND_LINE_H_

#include <string>
#include <string_view>

#include "cli/answer_lines.h"
#include "engine/common.h"

namespace pathclear {

// When the progress line is shown.
enum class ProgressWhen {
  kTerminal,  // when standard error is a terminal and standard input is not, after a while
  kAlways,    // asked for with --progress
  kNever,     // asked against with --no-progress
};

// How the statistics (--stats) are written.
enum class StatsFormat {
  kNone,  // no statistics
  kText,  // rows for people
  kJson,  // one JSON object
};

// What the command line asks for.
struct Command {
  bool help = false;
  bool version = false;
  bool explain = false;                           // say why each "NO" is "NO"
  AnswerFormat format = AnswerFormat::kText;      // how the answers are written
  std::string file = "-";                         // "-" is standard input
  bool file_named = false;                        // FILE was given, "-" included
  int threads = 0;                                // at most this many; 0 lets the program
                                                  // choose; kEveryCpu for every CPU
  bool quiet = false;                             // no warnings
  StatsFormat stats = StatsFormat::kNone;         // the statistics after the answers
  ProgressWhen progress = ProgressWhen::kTerminal;  // when the progress line is shown
};

// Reads the arguments (argv[0] is the program's name) the way getopt_long(3) does: short
// options may be bundled (-qj4), a long one may be abbreviated to any unique prefix and
// given its value as --opt=value, options may follow the file, and every argument after the
// first "--" is a file name. Fails with a usage fault and a message in the words of GNU
// tools, ending in a line that points to --help, on any fault. Uses getopt_long's global
// state, so two threads must not call it at once.
Command parse_command_line(int argc, const char* const* argv);

// What --help prints: within 80 columns, ending with where the manual is and how to report
// a bug.
std::string_view usage_text();

// What --version prints: the version, then the commit and build type where known.
std::string version_text();

}  // namespace pathclear

#endif  // PATHCLEAR_COMMAND_LINE_H_
