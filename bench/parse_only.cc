// pathclear_parse_only: the floor of the benchmark, a plain program that only reads a file and
// parses it into integers.
//
//   pathclear_parse_only [--threads N] [FILE]      (standard input when FILE is missing)
//
// It turns every whitespace-separated token of the input into a signed 32-bit integer (an
// optional sign, then decimal digits), stores each in a table, and prints how many there are
// and their sum, so that nothing of the work can be left out by the compiler. It checks
// nothing beyond the shape of a token: it is what any program that answers from these inputs
// must at least do, without the answering, done as quickly as plain code can.
//
// A regular FILE is mapped into memory and cut into N contiguous byte ranges (one without
// --threads), and each of N threads parses the tokens that start in its range into a table of
// its own. A table is a mapping of room for the most tokens its range can hold, of which the
// system gives only the pages written, on huge pages where it has them: nothing is zeroed
// ahead, counted ahead, grown or copied, and no thread waits for another. Digits are read
// eight at a time. Standard input, a pipe, and a file that cannot be mapped are read in blocks
// of 1 MiB on one thread, into tables of a fixed size added as they fill.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;
// A token longer than this is not an integer of 32 bits with a sane count of leading zeros;
// the block keeps this much room to carry an unfinished token over to the next read.
constexpr size_t kLongestToken = 4096;
// Bytes one load of digits reads: the parse may read this many from any byte before the end
// of the data, which is followed by room that holds no digit.
constexpr size_t kLoadBytes = 8;
// Huge pages help a table only once it spans some of them.
constexpr size_t kHugePageBytes = size_t{2} << 20;

// True for the bytes that separate tokens: space, tab, line feed, vertical tab, form feed
// and carriage return.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Why the parse stops, found on any thread: main() tells it and exits once every thread is
// done, since a process that exits from one thread tears the others down mid-work.
struct Fault {
  int status;           // the exit status
  std::string message;  // the line to tell, without the program's name
};

[[noreturn]] void fail(int status, const std::string& what) { throw Fault{status, what}; }

[[noreturn]] [[gnu::cold]] void not_an_integer() {
  fail(1, "the input holds a token that is not an integer");
}

[[noreturn]] void system_fault(const char* what) {
  fail(2, std::string(what) + ": " + std::strerror(errno));
}

// Room for `capacity` integers, none of them written: an anonymous mapping, whose pages the
// system gives only as they are first written, on huge pages where it has them. Like every
// mapping here it is left for the process's exit to undo, which does it at less cost than
// munmap() after the threads, whose CPUs would each have to drop their cached translations.
int32_t* new_table(size_t capacity) {
  const size_t bytes = std::max<size_t>(capacity, 1) * sizeof(int32_t);
  void* room =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
             -1, 0);
  if (room == MAP_FAILED) system_fault("no memory for the integers");
  // Without huge pages, every 4 KiB written is a fault of its own; a refusal is no fault.
  if (bytes >= kHugePageBytes) ::madvise(room, bytes, MADV_HUGEPAGE);
  return static_cast<int32_t*>(room);
}

// The eight bytes at p, the first the lowest (one load, to the compiler).
uint64_t load_eight(const char* p) {
  uint64_t v = 0;
  for (size_t k = 0; k < kLoadBytes; ++k) {
    v |= uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  }
  return v;
}

// A run of decimal digits.
struct Digits {
  const char* end;  // where it ends; where it began when there is none
  uint64_t value;   // grown no further once past 2^32, which is out of range anyway
};

// The digits at p, eight at a time. Requires kLoadBytes readable bytes at p and, past them,
// digits only up to a byte that is none. Inlined into the one loop that calls it: the call
// would cost as much as the work.
[[gnu::always_inline]] inline Digits read_digits(const char* p) {
  constexpr uint64_t kZeros = 0x3030303030303030;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  const uint64_t bytes = load_eight(p);
  // A byte's high bit is set where it is below '0' or above '9'. A borrow or carry runs only
  // towards later bytes, so the first such byte is found right, and the digits before it
  // are left as they are.
  uint64_t digits = bytes - kZeros;
  const uint64_t others = ((bytes + 0x4646464646464646) | digits) & kHighBits;
  const size_t count =
      others == 0 ? kLoadBytes : static_cast<size_t>(std::countr_zero(others)) / 8;
  if (count == 0) return {p, 0};
  // Leading zeros in place of the bytes after the digits, then pairs, fours, eight.
  if (count < kLoadBytes) digits <<= 8 * (kLoadBytes - count);
  digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FF;
  digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFF;
  uint64_t value = (digits * 10000 + (digits >> 32)) & 0xFFFFFFFF;
  p += count;
  if (count == kLoadBytes) {
    for (unsigned d; (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
      if (value <= uint64_t{1} << 32) value = value * 10 + d;
    }
  }
  return {p, value};
}

// Where the integers parsed go, and their sum so far.
struct Tally {
  int32_t* out;
  int64_t sum;
};

// The integer of a token whose sign and digits end at `d.end`, or the end of a run for a
// token that is not one: it must end at a separator or at the end of the data, `end`, and
// fit in 32 bits.
int32_t checked(const Digits& d, const char* digits, bool negative, const char* end) {
  const uint64_t most = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (d.end == digits || d.value > most ||
      (d.end != end && !is_space(static_cast<unsigned char>(*d.end)))) {
    not_an_integer();
  }
  const auto magnitude = static_cast<int64_t>(d.value);
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// parse_token() for a token that starts with no digit: a sign and its digits, or no integer.
[[gnu::cold]] const char* parse_signed(const char* p, const char* end, int32_t* out,
                                       int64_t& sum) {
  const bool negative = *p == '-';
  if (!negative && *p != '+') not_an_integer();
  const Digits d = read_digits(p + 1);
  const int32_t value = checked(d, p + 1, negative, end);
  *out = value;
  sum += value;
  return d.end;
}

// Parses the token at p, which is no separator, into *out and adds it to `sum`; returns
// where it ends. It must end at a separator or at the end of the data, `end`. Requires what
// read_digits() does.
const char* parse_token(const char* p, const char* end, int32_t* out, int64_t& sum) {
  const Digits d = read_digits(p);
  // A sign is rare: looked for only where no digit comes first, it keeps the load of the
  // digits from waiting for a test of the byte before them.
  if (d.end == p) [[unlikely]] {
    return parse_signed(p, end, out, sum);
  }
  const int32_t value = checked(d, p, false, end);
  *out = value;
  sum += value;
  return d.end;
}

// Parses into `tally` every token that starts in [p, stop), the last perhaps going on past
// `stop` up to `end`, the end of the data; returns the tally grown by them. Requires
// kLoadBytes readable bytes from any byte before `end`, and that the byte at `end` be no
// digit.
Tally parse_tokens(const char* p, const char* stop, const char* end, Tally tally) {
  // The tally in locals, where the compiler keeps it in registers.
  int32_t* out = tally.out;
  int64_t sum = tally.sum;
  for (;;) {
    while (p < stop && is_space(static_cast<unsigned char>(*p))) ++p;
    if (p >= stop) return {out, sum};
    p = parse_token(p, end, out++, sum);
  }
}

// What a parse found: how many integers, and their sum.
struct Found {
  size_t count = 0;
  int64_t sum = 0;
};

// The `size` bytes (1 or more) of the regular file fd mapped for reading, followed by at
// least a page of zeros, so that a load of digits near the end stays inside the mapping and
// finds no digit past it; nullptr when the system does not map it.
const char* map_file(int fd, size_t size) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t bytes = (size + page - 1) / page * page + page;
  void* room = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return nullptr;
  if (::mmap(room, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
    ::munmap(room, bytes);
    return nullptr;
  }
  return static_cast<const char*>(room);
}

// Parses the tokens that start in bytes [begin, stop) of the `size` bytes at `data` into a
// table of their own.
Found parse_range(const char* data, size_t size, size_t begin, size_t stop) {
  const char* const end = data + size;
  const char* p = data + begin;
  // A token that began before the range is the range before's.
  if (begin > 0 && !is_space(static_cast<unsigned char>(p[-1]))) {
    while (p < end && !is_space(static_cast<unsigned char>(*p))) ++p;
  }
  // Every token but the last takes a byte and a separator.
  int32_t* const table = new_table((stop - begin + 1) / 2 + 1);
  const Tally tally = parse_tokens(p, data + stop, end, {table, 0});
  return {static_cast<size_t>(tally.out - table), tally.sum};
}

// The parse of the `size` bytes at `data` on `threads` threads, each over its contiguous
// range of bytes.
Found parse_mapped(const char* data, size_t size, size_t threads) {
  std::vector<Found> found(threads);
  std::vector<std::optional<Fault>> faults(threads);
  const auto body = [&](size_t k) {
    try {
      found[k] = parse_range(data, size, size * k / threads, size * (k + 1) / threads);
    } catch (const Fault& fault) {
      faults[k] = fault;
    }
  };
  std::vector<std::thread> team;
  team.reserve(threads - 1);
  for (size_t k = 1; k < threads; ++k) team.emplace_back(body, k);
  body(0);
  for (std::thread& t : team) t.join();
  for (const std::optional<Fault>& fault : faults) {
    if (fault) throw *fault;
  }
  Found all;
  for (const Found& f : found) {
    all.count += f.count;
    all.sum += f.sum;
  }
  return all;
}

// Reads as much as fits into buf[0 .. room); returns the bytes read, 0 at the end.
size_t read_some(int fd, char* buf, size_t room) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, room);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) system_fault("read error");
  }
}

// The parse of fd read in blocks, one after another, on one thread.
Found parse_in_blocks(int fd) {
  // Past the data a space, then room for a load of digits that starts before it.
  const std::unique_ptr<char[]> block(new char[kLongestToken + kBlockBytes + kLoadBytes]);
  constexpr size_t kMostPerBlock = (kLongestToken + kBlockBytes) / 2 + 1;
  int32_t* table = nullptr;  // the table being filled
  const int32_t* table_end = nullptr;
  Tally tally{nullptr, 0};
  Found found;
  size_t carried = 0;  // bytes of an unfinished token moved to the front of the block
  for (bool more = true; more;) {
    if (table == nullptr || static_cast<size_t>(table_end - tally.out) < kMostPerBlock) {
      if (table != nullptr) found.count += static_cast<size_t>(tally.out - table);
      table = new_table(16 * kMostPerBlock);
      tally.out = table;
      table_end = table + 16 * kMostPerBlock;
    }
    const size_t got = read_some(fd, block.get() + carried, kBlockBytes);
    more = got > 0;
    char* const end = block.get() + carried + got;
    std::memset(end, ' ', kLoadBytes);
    // Unless the data has ended, a token at the end of the block may go on in the next.
    const char* stop = end;
    while (more && stop > block.get() && !is_space(static_cast<unsigned char>(stop[-1]))) --stop;
    tally = parse_tokens(block.get(), stop, end, tally);
    carried = static_cast<size_t>(end - stop);
    if (carried > kLongestToken) not_an_integer();
    std::memmove(block.get(), stop, carried);
  }
  found.count += static_cast<size_t>(tally.out - table);
  found.sum = tally.sum;
  return found;
}

// The parse, as main() runs it; returns the exit status.
int run(int argc, char** argv) {
  size_t threads = 1;
  if (argc >= 3 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::strtoul(argv[2], nullptr, 10);
    if (threads < 1 || threads > 256) fail(2, "--threads takes 1 to 256");
    argv += 2;
    argc -= 2;
  }
  if (argc > 2) fail(2, "usage: pathclear_parse_only [--threads N] [FILE]");
  const int fd = argc == 2 ? ::open(argv[1], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd < 0) system_fault(argv[1]);
  struct stat file {};
  const bool regular = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_size > 0;
  const auto size = static_cast<size_t>(file.st_size);
  const char* const mapped = regular ? map_file(fd, size) : nullptr;
  const Found found = mapped != nullptr ? parse_mapped(mapped, size, threads) : parse_in_blocks(fd);
  std::printf("%zu integers, sum %lld\n", found.count, static_cast<long long>(found.sum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Fault& fault) {
    std::fprintf(stderr, "pathclear_parse_only: %s\n", fault.message.c_str());
    return fault.status;
  }
}
