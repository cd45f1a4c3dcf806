// A stop request ends the reading of the events at the next block: from a file, from a pipe
// with more to read, and from a pipe held open that brings nothing more; a reading that was
// given a stop nobody requests goes on to the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "engine/input.h"
#include "engine/stop.h"
#include "run_program.h"

namespace pathclear {
namespace {

using test::OwnedFd;

// Blocks of this size hold a few events each: the events take many blocks.
constexpr size_t kBlockBytes = 64;

// A tree of three nodes and `queries` queries, 6 bytes each.
std::string input_of(int queries) {
  std::string text = "3 0 " + std::to_string(queries) + "\n1 2\n2 3\n";
  for (int j = 0; j < queries; ++j) text += "1 1 3\n";
  return text;
}

// A memory file holding `input`, its offset at the start.
int file_of(const std::string& input) {
  const int fd = test::memory_file("pathclear-stop");
  test::write_fully(fd, input);
  if (::lseek(fd, 0, SEEK_SET) != 0) test::throw_errno("lseek");
  return fd;
}

// Reads the header and the edges from `fd`, gives the reading `stop`, requests it when
// `request`, and reads the events: true when that reading stopped, false when it read them
// all.
bool events_stop(int fd, bool request) {
  ProblemReader in(fd, "-", kBlockBytes);
  const Header h = in.header();
  in.edges(h);
  StopRequest stop;
  in.stop_on(stop);
  if (request) stop.request();
  try {
    const Events events = in.events(h);
    EXPECT_EQ(events.queries.size(), static_cast<size_t>(h.c));
    return false;
  } catch (const ReadingStopped&) {
    return true;
  }
}

TEST(ReadingStop, EndsAFileOrAPipeAtTheNextBlock) {
  const std::string input = input_of(1000);
  for (const bool request : {false, true}) {
    SCOPED_TRACE(request ? "stop requested" : "stop not requested");
    {
      SCOPED_TRACE("a file");
      const OwnedFd fd(file_of(input));
      EXPECT_EQ(events_stop(fd.get(), request), request);
    }
    {
      SCOPED_TRACE("a pipe");
      const test::PipeFeeder pipe(input);
      EXPECT_EQ(events_stop(pipe.get(), request), request);
    }
  }
}

// A reading that waits for a pipe is woken by the request, made on another thread while
// it waits. Were it not woken, the pipe is closed after a bound, which ends the input: the
// reading then fails for the input's end instead of stopping.
TEST(ReadingStop, WakesAReadingThatWaitsForAPipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) test::throw_errno("pipe");
  const OwnedFd read_end(ends[0]);
  std::optional<OwnedFd> write_end(std::in_place, ends[1]);
  // The header promises two queries; one comes, and then nothing while the pipe stays open.
  test::write_fully(write_end->get(), "3 0 2\n1 2\n2 3\n1 1 3\n");
  ProblemReader in(read_end.get(), "-", kBlockBytes);
  const Header h = in.header();
  in.edges(h);
  StopRequest stop;
  in.stop_on(stop);
  std::atomic<bool> done{false};
  std::thread asker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!done.load()) write_end.reset();
  });
  bool stopped = false;
  try {
    in.events(h);
  } catch (const ReadingStopped&) {
    stopped = true;
  } catch (const Failure& f) {
    ADD_FAILURE() << "not woken; the input's end then ended it: " << f.what();
  }
  done.store(true);
  asker.join();
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace pathclear
