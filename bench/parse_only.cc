// pathclear_parse_only: the floor of the benchmark, a plain program that only reads a file and
// parses it into integers.
//
//   pathclear_parse_only [--threads N] [FILE]      (standard input when FILE is missing)
//
// It reads the whole input in blocks of 1 MiB with read(), turns every whitespace-separated
// token into a signed 32-bit integer (an optional sign, then decimal digits), keeps them all
// in one table, and prints how many there are and their sum, so that nothing of the work can
// be left out by the compiler. It checks nothing beyond the shape of a token: it is what any
// program that answers from these inputs must at least do, without the answering.
//
// With --threads N (and a regular FILE) it does the same on N threads: the file is cut into
// N contiguous byte ranges, each thread reads its own with pread() and counts the tokens
// that start in it, one prefix sum over the counts gives each range where its integers go,
// and each thread then parses its range into its place in the one table. No thread waits
// on another but at the prefix sum: the least a parse on N threads has to do.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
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

// A token being read: the sign and digits at its start.
struct Digits {
  const char* end;    // where the sign and digits end
  bool any;           // there was a digit
  int64_t value;      // their value, grown no further once out of range
};

// Reads the optional sign and the digits at p.
Digits read_digits(const char* p) {
  const bool negative = *p == '-';
  p += negative || *p == '+';
  int64_t magnitude = 0;
  const char* const digits = p;
  for (unsigned d; (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
    // Past 2^32 the value is out of range whatever follows; stop growing there.
    if (magnitude <= INT64_C(1) << 32) magnitude = magnitude * 10 + d;
  }
  return {p, p != digits, negative ? -magnitude : magnitude};
}

// The integer a whole token holds: its digits must end at a separator, in range.
int32_t checked(const Digits& d) {
  if (!d.any || !is_space(static_cast<unsigned char>(*d.end)) || d.value < INT32_MIN ||
      d.value > INT32_MAX) {
    not_an_integer();
  }
  return static_cast<int32_t>(d.value);
}

// Parses the token at p, which is no separator and ends at a separator, into value;
// returns where it ends.
const char* parse_token(const char* p, int32_t& value) {
  const Digits d = read_digits(p);
  value = checked(d);
  return d.end;
}

// One thread's range of the file, read into a buffer of its own.
struct Range {
  size_t begin = 0;            // file offset of its first byte
  size_t end = 0;              // one past its last
  std::vector<char> bytes;     // the byte before it, the range, and the rest of the token
                               // that crosses its end, then a space
  size_t count = 0;            // tokens that start in it
  size_t first = 0;            // the number of its first token among all of them
};

// Reads bytes [from, to) of fd into out, at most up to the end of the file.
void read_range(int fd, size_t from, size_t to, std::vector<char>& out) {
  out.resize(to - from);
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                                static_cast<off_t>(from + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "pathclear_parse_only: read error: %s\n", std::strerror(errno));
      std::exit(2);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
}

// The parse on `threads` threads of the regular file fd of `size` bytes, into values.
void parse_in_parallel(int fd, size_t size, size_t threads, std::vector<int32_t>& values) {
  std::vector<Range> ranges(threads);
  const auto each = [&](auto&& body) {
    std::vector<std::thread> team;
    for (size_t k = 1; k < threads; ++k) team.emplace_back(body, k);
    body(size_t{0});
    for (std::thread& t : team) t.join();
  };
  each([&](size_t k) {
    Range& r = ranges[k];
    r.begin = size * k / threads;
    r.end = size * (k + 1) / threads;
    // The byte before the range tells whether its first token starts in it; the bytes past
    // its end finish the token that crosses it.
    const size_t from = r.begin == 0 ? 0 : r.begin - 1;
    read_range(fd, from, std::min(size, r.end + kLongestToken), r.bytes);
    r.bytes.push_back(' ');
    const char* const b = r.bytes.data();
    const size_t lead = r.begin - from;
    size_t count = 0;
    bool after_space = lead == 0 || is_space(static_cast<unsigned char>(b[0]));
    for (size_t i = lead; i < lead + (r.end - r.begin); ++i) {
      const bool space = is_space(static_cast<unsigned char>(b[i]));
      count += !space && after_space;
      after_space = space;
    }
    r.count = count;
  });
  size_t total = 0;
  for (Range& r : ranges) {
    r.first = total;
    total += r.count;
  }
  values.resize(total);
  each([&](size_t k) {
    Range& r = ranges[k];
    const char* p = r.bytes.data() + (r.begin == 0 ? 0 : 1);
    if (r.begin > 0 && !is_space(static_cast<unsigned char>(r.bytes[0]))) {
      while (!is_space(static_cast<unsigned char>(*p))) ++p;  // the token began before
    }
    int32_t* out = values.data() + r.first;
    for (size_t left = r.count; left > 0; --left) {
      while (is_space(static_cast<unsigned char>(*p))) ++p;
      p = parse_token(p, *out++);
    }
  });
}

// The plain parse: fd read in blocks, one after another, into values.
void parse_in_blocks(int fd, std::vector<int32_t>& values) {
  // One spare byte past the data holds a space, so that a token always ends in the block.
  const std::unique_ptr<char[]> block(new char[kLongestToken + kBlockBytes + 1]);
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
      const Digits d = read_digits(p);
      if (d.end == end && more) {
        // The token may go on in the next block: carry it over and read on.
        carried = static_cast<size_t>(end - p);
        if (carried > kLongestToken) not_an_integer();
        std::memmove(block.get(), p, carried);
        break;
      }
      values.push_back(checked(d));
      p = d.end;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t threads = 0;  // 0: the plain reading in blocks
  if (argc >= 3 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::strtoul(argv[2], nullptr, 10);
    if (threads < 1 || threads > 256) {
      std::fprintf(stderr, "pathclear_parse_only: --threads takes 1 to 256\n");
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc > 2) {
    std::fprintf(stderr, "usage: pathclear_parse_only [--threads N] [FILE]\n");
    return 2;
  }
  const int fd = argc == 2 ? ::open(argv[1], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd < 0) {
    std::fprintf(stderr, "pathclear_parse_only: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  struct stat file {};
  std::vector<int32_t> values;
  if (threads > 0 && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
    parse_in_parallel(fd, static_cast<size_t>(file.st_size), threads, values);
  } else {
    parse_in_blocks(fd, values);
  }
  int64_t sum = 0;
  for (const int32_t v : values) sum += v;
  std::printf("%zu integers, sum %lld\n", values.size(), static_cast<long long>(sum));
  return 0;
}
