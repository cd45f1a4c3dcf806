#include "cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/common.h"
#include "engine/reader.h"
#include "pathclear/pathclear.h"
#include "version.h"

namespace pathclear {

namespace {

constexpr std::string_view kUsage =
    "Usage: pathclear [OPTION]... [FILE]\n"
    "Answers timed questions about paths in a tree. Reads FILE, or standard input\n"
    "when FILE is missing or '-', and prints one line, YES or NO, per query.\n"
    "\n"
    "Input: whitespace-separated integers\n"
    "  a b c        node count, update count, query count\n"
    "  x y          a - 1 edges of a tree over nodes 1..a\n"
    "  t w x y      b updates: at time t raise every edge on the path x..y to at\n"
    "               least w\n"
    "  t x y        c queries: at time t, is every edge on the path x..y below t?\n"
    "Times 1 to 100000 are swept in order; at each time the updates come before the\n"
    "queries. A query at any other time is answered NO.\n"
    "\n"
    "Options:\n"
    "      --explain          say why each NO is NO (see below)\n"
    "      --format=FORMAT    write the answers as text (the default), tsv or jsonl\n"
    "  -j, --threads=N        use at most N threads, 1 to 64, or 'auto' for every CPU\n"
    "                         the process may use (by default, on an input large\n"
    "                         enough to gain from them, those that other work leaves\n"
    "                         idle); answers never depend on it\n"
    "      --stats[=FORMAT]   after the answers, print counts, the threads and\n"
    "                         seconds of each phase and peak memory on standard\n"
    "                         error, as text (the default) or json\n"
    "      --progress         show a progress line on standard error\n"
    "      --no-progress      never show it (by default it is shown when standard\n"
    "                         error is a terminal and standard input is not, once\n"
    "                         the run has taken about a second)\n"
    "  -q, --quiet            print no warnings (events at times outside 1 to\n"
    "                         100000, input after the last query), nor the note\n"
    "                         that the input is read from the terminal\n"
    "  -h, --help             print this help and exit\n"
    "  -V, --version          print the version and exit\n"
    "\n"
    "With --explain a NO line tells why, in one of two forms:\n"
    "  NO: edge X-Y has mark M from update U (line L)\n"
    "  NO: time T is outside 1..100000\n"
    "X-Y is the first edge on the path, from the query's first node to its second,\n"
    "whose mark M at the query's time is at least that time; X is its end nearer the\n"
    "first node. U is the ordinal, in input order, of the update that gave the edge\n"
    "M (of those of value M on it, the earliest applied), and L the line its time is\n"
    "on. 'cut -d: -f1' gives the plain answers. The tsv and jsonl forms give the\n"
    "same fields, with the query's number and the column of the update's time.\n"
    "\n"
    "Exit status: 0 answers printed, 1 input rejected, 2 could not run (usage,\n"
    "file, read, write or memory error).\n"
    "\n"
    "Full documentation: man pathclear\n"
    "Reporting bugs: pathclear has no public address; see \"Reporting bugs\" in the\n"
    "README.md of its source tree (installed in share/doc/pathclear).\n";

// The line after every usage fault's message.
constexpr std::string_view kTryHelp = "\nTry 'pathclear --help' for more information.";

[[noreturn]] void usage_fault(const std::string& message) {
  fail(FaultKind::kUsage, message + std::string(kTryHelp));
}

// The codes getopt_long() returns for the long options without a short form; above every
// byte, so that a code never stands for a short option too.
enum LongOnly : int {
  kExplain = 0x100,
  kFormat,
  kStats,
  kProgress,
  kNoProgress,
};

constexpr std::string_view kShortOptions = ":j:qhV";  // ':' first: a missing value is told

bool short_options_have(char letter) {
  return letter != ':' && kShortOptions.find(letter) != std::string_view::npos;
}

const struct option kLongOptions[] = {
    {"explain", no_argument, nullptr, kExplain},
    {"format", required_argument, nullptr, kFormat},
    {"threads", required_argument, nullptr, 'j'},
    {"stats", optional_argument, nullptr, kStats},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The long option whose code getopt_long() returned.
const struct option& long_option_of(int code) {
  const auto* found = std::find_if(std::begin(kLongOptions), std::end(kLongOptions) - 1,
                                   [code](const struct option& o) { return o.val == code; });
  return *found;
}

// The value of --threads: a whole number 1..kMostThreads in decimal digits, with as many
// leading zeros as it pleases, or "auto" (kEveryCpu) for every CPU the process may run on,
// which the plan settles.
int parse_threads(std::string_view text) {
  if (text == "auto") return kEveryCpu;
  int value = 0;
  bool ok = !text.empty();
  for (const char ch : text) {
    ok = ok && ch >= '0' && ch <= '9';
    // Past the largest count the value only needs to stay too large.
    if (ok && value <= kMostThreads) value = value * 10 + (ch - '0');
  }
  if (!ok || value < 1 || value > kMostThreads) {
    usage_fault("invalid thread count " + shown_argument(text) + ": expected 1 to " +
                std::to_string(kMostThreads) + " or auto");
  }
  return value;
}

AnswerFormat parse_format(std::string_view text) {
  if (text == "text") return AnswerFormat::kText;
  if (text == "tsv") return AnswerFormat::kTsv;
  if (text == "jsonl") return AnswerFormat::kJsonl;
  usage_fault("invalid format " + shown_argument(text) + ": expected text, tsv or jsonl");
}

StatsFormat parse_stats_format(const char* text) {
  if (text == nullptr || std::string_view(text) == "text") return StatsFormat::kText;
  if (std::string_view(text) == "json") return StatsFormat::kJson;
  usage_fault("invalid statistics format " + shown_argument(text) + ": expected text or json");
}

// Tells what getopt_long() found wrong. `code` is what it returned ('?' or ':'); `word` is
// the argument it stepped past last, the one at fault unless that is a short option inside
// a bundle, which optopt names.
[[noreturn]] void option_fault(int code, std::string_view word) {
  const bool short_letter = optopt > 0 && optopt < kExplain &&
                            short_options_have(static_cast<char>(optopt));
  // No long option of that name. (Every long option has a first letter of its own, so a
  // prefix is never ambiguous.)
  if (optopt == 0) usage_fault("unrecognized option " + shown_argument(word));
  if (optopt >= kExplain || (short_letter && word.starts_with("--"))) {
    // A known long option: its value was missing, or given where it takes none.
    const std::string name = "'--" + std::string(long_option_of(optopt).name) + "'";
    usage_fault("option " + name +
                (code == ':' ? " requires an argument" : " doesn't allow an argument"));
  }
  const std::string letter = shown_argument(std::string(1, static_cast<char>(optopt)));
  usage_fault(code == ':' ? "option requires an argument -- " + letter
                          : "invalid option -- " + letter);
}

}  // namespace

Command parse_command_line(int argc, const char* const* argv) {
  Command cmd;
  // getopt_long() reorders the pointers it is given, never what they point to.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
  args.push_back(nullptr);
  optind = 0;  // 0, not 1: starts the scan afresh, forgetting any earlier one
  opterr = 0;  // the faults are told here, in the program's own way
  const std::string short_options(kShortOptions);
  for (;;) {
    const int code = getopt_long(argc, args.data(), short_options.c_str(), kLongOptions, nullptr);
    if (code == -1) break;
    switch (code) {
      case kExplain: cmd.explain = true; break;
      case kFormat: cmd.format = parse_format(optarg); break;
      case 'j': cmd.threads = parse_threads(optarg); break;
      case kStats: cmd.stats = parse_stats_format(optarg); break;
      case kProgress: cmd.progress = ProgressWhen::kAlways; break;
      case kNoProgress: cmd.progress = ProgressWhen::kNever; break;
      case 'q': cmd.quiet = true; break;
      case 'h': cmd.help = true; break;
      case 'V': cmd.version = true; break;
      default: option_fault(code, optind > 0 ? std::string_view(args[idx(optind - 1)]) : "");
    }
  }
  if (argc - optind > 1) usage_fault("more than one input file given");
  if (optind < argc) {
    cmd.file = args[idx(optind)];
    cmd.file_named = true;
  }
  return cmd;
}

std::string_view usage_text() { return kUsage; }

std::string version_text() {
  std::string text = "pathclear " + std::string(kVersion) + "\n";
  if (!kCommit.empty()) text += "commit " + std::string(kCommit) + "\n";
  if (!kBuildType.empty()) text += "build type " + std::string(kBuildType) + "\n";
  return text + "Copyright (c) 2026 the pathclear developers. License: MIT.\n";
}

}  // namespace pathclear
