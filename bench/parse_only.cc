// pathclear_parse_only: the floor of the benchmark, a plain single-threaded program that only
// reads a file and parses it into integers.
//
//   pathclear_parse_only [FILE]      (standard input when FILE is missing)
//
// It reads the whole input in blocks of 1 MiB with read(), turns every whitespace-separated
// token into a signed 32-bit integer (an optional sign, then decimal digits), keeps them all
// in one table, and prints how many there are and their sum, so that nothing of the work can
// be left out by the compiler. It checks nothing beyond the shape of a token: it is what any
// program that answers from these inputs must at least do, without the answering.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;
// A token longer than this is not an integer of 32 bits with a sane count of leading zeros;
// the block keeps this much room to carry an unfinished token over to the next read.
constexpr size_t kLongestToken = 4096;

// True for the bytes that separate tokens: space, tab, line feed, vertical tab, form feed
// and carriage return.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads as much as fits into buf[0 .. room); returns the bytes read, 0 at the end.
size_t read_some(int fd, char* buf, size_t room) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, room);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) {
      std::fprintf(stderr, "pathclear_parse_only: read error: %s\n", std::strerror(errno));
      std::exit(2);
    }
  }
}

[[noreturn]] void not_an_integer() {
  std::fprintf(stderr, "pathclear_parse_only: the input holds a token that is not an integer\n");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: pathclear_parse_only [FILE]\n");
    return 2;
  }
  const int fd = argc == 2 ? ::open(argv[1], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd < 0) {
    std::fprintf(stderr, "pathclear_parse_only: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  // One spare byte past the data holds a space, so that a token always ends in the block.
  const std::unique_ptr<char[]> block(new char[kLongestToken + kBlockBytes + 1]);
  std::vector<int32_t> values;
  size_t carried = 0;  // bytes of an unfinished token moved to the front of the block
  for (bool more = true; more;) {
    const size_t got = read_some(fd, block.get() + carried, kBlockBytes);
    more = got > 0;
    const char* p = block.get();
    const char* const end = p + carried + got;
    block[carried + got] = ' ';
    carried = 0;
    while (p < end) {
      if (is_space(static_cast<unsigned char>(*p))) {
        ++p;
        continue;
      }
      const char* const token = p;
      const bool negative = *p == '-';
      p += negative || *p == '+';
      int64_t magnitude = 0;
      const char* const digits = p;
      for (unsigned d; (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
        // Past 2^32 the value is out of range whatever follows; stop growing there.
        if (magnitude <= INT64_C(1) << 32) magnitude = magnitude * 10 + d;
      }
      if (p == end && more) {
        // The token may go on in the next block: carry it over and read on.
        carried = static_cast<size_t>(end - token);
        if (carried > kLongestToken) not_an_integer();
        std::memmove(block.get(), token, carried);
        break;
      }
      const int64_t value = negative ? -magnitude : magnitude;
      if (p == digits || !is_space(static_cast<unsigned char>(*p)) || value < INT32_MIN ||
          value > INT32_MAX) {
        not_an_integer();
      }
      values.push_back(static_cast<int32_t>(value));
    }
  }
  int64_t sum = 0;
  for (const int32_t v : values) sum += v;
  std::printf("%zu integers, sum %lld\n", values.size(), static_cast<long long>(sum));
  return 0;
}
