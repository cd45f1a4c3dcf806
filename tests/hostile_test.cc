// The built program against producers that never end or never finish a token: each run must
// end with its message well before the producer would, with any thread count.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "case_name.h"
#include "child_process.h"

namespace pathclear::test {
namespace {

// A producer never ends here, so a run that lasts this long waits on it: the program has
// read past what it needed.
constexpr std::chrono::seconds kBound{10};

// Nodes in the trees below: past the size from which the default run lays the tree out
// while it reads the events, so that the default takes that way too.
constexpr int kNodes = 70000;

// "n b c" and the edges of the path 1 - 2 - ... - n, one a line.
std::string path_input(int updates, int queries) {
  std::string text = std::to_string(kNodes) + " " + std::to_string(updates) + " " +
                     std::to_string(queries) + "\n";
  for (int i = 1; i < kNodes; ++i) text += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  return text;
}

// Nodes in a broken tree: enough for the layout to take a while to find the fault, so that
// the reading of the events beside it is left waiting for the pipe by then.
constexpr int kBrokenNodes = 1000000;

// The header and a path, but the first edge joins node 1 to itself.
std::string broken_tree(int queries) {
  std::string text = std::to_string(kBrokenNodes) + " 0 " + std::to_string(queries) + "\n1 1\n";
  for (int i = 2; i < kBrokenNodes; ++i) {
    text += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  }
  return text;
}

// Where the input comes from: a producer feeding a pipe, or a file the program is given.
struct FromFile {
  std::string path;  // named on the command line
};
using Source = std::variant<Producer, FromFile>;

struct Hostile {
  std::string name;  // test name
  Source source;
  std::string err;   // the whole standard error expected
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

const std::string kSelfLoop =
    "pathclear: -:2:1: edge 1 joins node 1 to itself: the edges must form a tree\n";

// `unit` again and again, 64 KiB or more in all: what a fast producer writes at a time.
std::string repeated(const std::string& unit) {
  std::string text;
  while (text.size() < (size_t{1} << 16)) text += unit;
  return text;
}

// The first bytes of a token as a message shows them, cut short.
std::string shown_cut(const std::string& bytes) { return "\"" + bytes + "...\""; }

std::vector<Hostile> hostile_cases() {
  std::string zeros;
  for (int i = 0; i < 24; ++i) zeros += "\\x00";
  const std::string header_of_zeros =
      ":1:1: expected an integer (the node count in the header), found " + shown_cut(zeros) +
      "\n";
  const std::string after_tree = "pathclear: -:" + std::to_string(kNodes + 1);
  return {
      // The fault is in the edges; the events the header promises never end.
      {"BrokenTreeHeldOpen", endless(broken_tree(2000000000), ""), kSelfLoop},
      {"BrokenTreeThenEndlessQueries", endless(broken_tree(2000000000), repeated("1 1 1\n")),
       kSelfLoop},
      // A header that promises few events, so that the memory holds two threads and the
      // layout runs beside the reading of the events: only the stop that the layout asks for
      // once it finds the fault ends a reading that waits for a pipe held open, or that goes
      // through space without end. (The two billion queries above would take more memory
      // than most machines have, which leaves the run one thread: it lays the tree out
      // first and never reads an event.)
      {"BrokenTreeFewEventsHeldOpen", endless(broken_tree(3), ""), kSelfLoop},
      {"BrokenTreeThenEndlessSpace", endless(broken_tree(3), repeated(" \n\t")), kSelfLoop},
      // A token of NUL bytes that goes on forever.
      {"ZeroDeviceAsFile", FromFile{"/dev/zero"}, "pathclear: /dev/zero" + header_of_zeros},
      {"ZeroBytesEndlessly", endless("", repeated(std::string(1, '\0'))),
       "pathclear: -" + header_of_zeros},
      // Tokens of megabytes without a separator, among the events read beside the layout.
      {"EndlessDigits", endless(path_input(1, 0) + "1 ", repeated("9876543210")),
       after_tree + ":3: expected an integer (the value of update 1), found a token of more "
                    "than 65536 bytes: " + shown_cut("987654321098765432109876") + "\n"},
      {"EndlessLeadingZeros", endless(path_input(0, 1), repeated("0")),
       after_tree + ":1: expected an integer (the time of query 1), found a token of more "
                    "than 65536 bytes: " + shown_cut(std::string(24, '0')) + "\n"},
      {"MegabytesOfLettersHeldOpen",
       endless(path_input(0, 1) + "1 2 " + std::string(8 << 20, 'q'), ""),
       after_tree + ":5: expected an integer (the second node of query 1), found " +
           shown_cut(std::string(24, 'q')) + "\n"},
      {"MegabytesOfDigitsHeldOpen",
       endless(path_input(1, 0) + "1 2 3 " + std::string(8 << 20, '5'), ""),
       after_tree + ":7: expected an integer (the second node of update 1), found a token of "
                    "more than 65536 bytes: " + shown_cut(std::string(24, '5')) + "\n"},
  };
}

class HostileProducer : public testing::TestWithParam<Hostile> {};

// With one thread, two, and the default, which takes two on a tree of this size.
TEST_P(HostileProducer, EndsWithTheMessageAtOnce) {
  const Hostile& c = GetParam();
  for (const std::vector<std::string>& threads :
       {std::vector<std::string>{"--threads", "1"}, std::vector<std::string>{"--threads", "2"},
        std::vector<std::string>{}}) {
    std::vector<std::string> args = {PATHCLEAR_BINARY};
    args.insert(args.end(), threads.begin(), threads.end());
    SCOPED_TRACE(threads.empty() ? "default threads" : "--threads " + threads.back());
    ChildEnd end{};
    if (const auto* file = std::get_if<FromFile>(&c.source)) {
      args.push_back(file->path);
      const OwnedFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      end = run_child(args, nothing.get(), kBound);
    } else {
      end = run_child_fed(args, std::get<Producer>(c.source), kBound);
    }
    ASSERT_TRUE(end.in_time) << "still running after " << kBound.count() << " s";
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileProducer, testing::ValuesIn(hostile_cases()),
                         test::CaseName());

}  // namespace
}  // namespace pathclear::test
