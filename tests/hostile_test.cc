// The built program against producers that never end: each run must end with its message
// well before the producer would, with any thread count.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "child_process.h"

namespace pathclear::test {
namespace {

// A producer never ends here, so a run that lasts this long waits on it: the program has
// read past what it needed.
constexpr std::chrono::seconds kBound{10};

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

std::vector<Hostile> hostile_cases() {
  return {
      // The fault is in the edges; the events the header promises never end.
      {"BrokenTreeHeldOpen", Producer{broken_tree(2000000000), ""}, kSelfLoop},
      {"BrokenTreeThenEndlessQueries", Producer{broken_tree(2000000000), repeated("1 1 1\n")},
       kSelfLoop},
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
                         [](const testing::TestParamInfo<Hostile>& row) { return row.param.name; });

}  // namespace
}  // namespace pathclear::test
