#include "driver.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>

#include "common.h"
#include "store.h"
#include "tree.h"

namespace pathclear {

namespace {

size_t idx(int64_t i) { return static_cast<size_t>(i); }

// ---------------------------------------------------------------------------------------
// Where a value is read from, for messages.

// The groups of integers the input is made of.
enum class Group { kHeader, kEdge, kUpdate, kQuery };

// One integer the parser is about to read: its group, which member of the group, and which
// field within the member.
struct Field {
  Group group;
  int64_t index;  // 1-based member of the group (unused for the header)
  int64_t count;  // how many members the header promises
  int field;      // 0-based field within the member
};

// The names of each group's fields, in input order.
constexpr std::array<const char*, 3> kHeaderFields = {"node count", "update count",
                                                      "query count"};
constexpr std::array<const char*, 2> kEdgeFields = {"first node", "second node"};
constexpr std::array<const char*, 4> kUpdateFields = {"time", "value", "first node",
                                                      "second node"};
constexpr std::array<const char*, 3> kQueryFields = {"time", "first node", "second node"};

const char* group_name(Group g) {
  switch (g) {
    case Group::kHeader: return "header";
    case Group::kEdge: return "edge";
    case Group::kUpdate: return "update";
    case Group::kQuery: return "query";
  }
  return "";
}

const char* field_name(const Field& f) {
  switch (f.group) {
    case Group::kHeader: return kHeaderFields[idx(f.field)];
    case Group::kEdge: return kEdgeFields[idx(f.field)];
    case Group::kUpdate: return kUpdateFields[idx(f.field)];
    case Group::kQuery: return kQueryFields[idx(f.field)];
  }
  return "";
}

// "the value of update 2", "the query count in the header".
std::string describe(const Field& f) {
  if (f.group == Group::kHeader) return std::string("the ") + field_name(f) + " in the header";
  return std::string("the ") + field_name(f) + " of " + group_name(f.group) + " " +
         std::to_string(f.index);
}

// "time, node, node": what a member of the group consists of.
std::string expected_fields(Group g) {
  switch (g) {
    case Group::kHeader: return "node count, update count, query count";
    case Group::kEdge: return "node, node";
    case Group::kUpdate: return "time, value, node, node";
    case Group::kQuery: return "time, node, node";
  }
  return "";
}

// A place in the input, both counted from 1.
struct Location {
  int64_t line;
  int64_t column;
};

// A token as shown in a message: quoted, at most kShownBytes bytes, bytes that are not
// printable written as \xNN.
constexpr size_t kShownBytes = 24;

std::string quote(std::string_view token, bool truncated) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : token) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b >= 0x20 && b < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  if (truncated) out += "...";
  return out + "\"";
}

// ---------------------------------------------------------------------------------------
// Reading integers from a file descriptor in large blocks.

constexpr size_t kBlockBytes = size_t{1} << 20;

// Space, tab, line feed, vertical tab, form feed, carriage return; false at the end (-1).
bool is_space(int c) { return c == ' ' || static_cast<unsigned>(c - '\t') <= '\r' - '\t'; }

// Reads the run of decimal digits at p, of which at least 16 bytes are readable: returns how
// many digits there are (11 standing for more than ten) and sets value to the number they
// form when there are at most ten. Eight bytes are looked at together: the first that is
// not a digit is found with a few bit operations, and the digits before it are combined in
// three multiplications.
[[gnu::always_inline]] inline size_t quick_digits(const char* p, uint64_t& value) {
  uint64_t chunk;
  std::memcpy(&chunk, p, sizeof chunk);  // the first byte lands lowest
  const uint64_t x = chunk ^ 0x3030303030303030u;  // digit bytes become 0..9
  // A byte is not a digit when it is 10 or more: either its top bit is set, or adding 0x76
  // sets it. A carry out of a byte only reaches bytes after the first non-digit.
  const uint64_t not_digit = ((x + 0x7676767676767676u) | x) & 0x8080808080808080u;
  const size_t count = not_digit == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(not_digit)) / 8;
  if (count == 0) {
    value = 0;
    return 0;
  }
  // Keep the digits only, as the last bytes of an eight-digit number with leading zeros.
  uint64_t v = x << (8 * (8 - count));
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffu;          // pairs of digits
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffu;        // groups of four
  value = (v * 10000 + (v >> 32)) & 0x00000000ffffffffu;  // all eight
  if (count < 8) return count;
  size_t more = 8;
  for (unsigned d; more < 11 && (d = static_cast<unsigned char>(p[more]) - 48u) <= 9; ++more) {
    value = value * 10 + d;
  }
  return more;
}

class Scanner {
 public:
  // The block is left uninitialised: read() fills what is used of it.
  Scanner(int fd, std::string name)
      : fd_(fd), name_(std::move(name)), buf_(new char[kBlockBytes]) {
    struct stat file{};
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0 && at <= file.st_size) {
        known_size_ = static_cast<uint64_t>(file.st_size - at);
        base_ = static_cast<uint64_t>(at);
        rereadable_ = true;
      }
    }
  }

  // Where reading stands: what a scanner needs to read on from there.
  struct Mark {
    uint64_t offset;      // input offset of the next unread byte
    int64_t line;         // its line
    uint64_t line_start;  // input offset of that line's first byte
  };
  Mark mark() const { return {offset_ + pos_, line_, line_start_}; }

  // True when the input is a regular file, which a scanner made from this one can read again.
  bool can_reread() const { return rereadable_; }

  // A scanner that reads the input of `input` again from `from`, which `input` marked.
  // Requires input.can_reread(); moves the file offset they share, so `input` reads no more.
  Scanner(const Scanner& input, const Mark& from)
      : fd_(input.fd_),
        name_(input.name_),
        buf_(new char[kBlockBytes]),
        offset_(from.offset),
        line_(from.line),
        line_start_(from.line_start),
        base_(input.base_),
        rereadable_(true) {
    assert(input.can_reread());
    if (::lseek(fd_, static_cast<off_t>(base_ + from.offset), SEEK_SET) < 0) {
      fail(kExitCannotRun, name_ + ": cannot read again: " + std::strerror(errno));
    }
  }

  // How many bytes are known to be left to read: the rest of a regular file as it was when
  // reading began (a file that grows meanwhile just goes past it); 0 for a pipe or a
  // terminal, whose size is not known.
  uint64_t known_bytes_left() const {
    const uint64_t done = offset_ + pos_;
    return done < known_size_ ? known_size_ - done : 0;
  }

  // Reads the next integer, which is `what`. Fails with status 1 when the input ends first
  // or the next token is not a signed 32-bit decimal integer.
  int32_t next(const Field& what) {
    std::array<int32_t, 1> value{};
    if (next_many(value, {std::numeric_limits<int32_t>::min()},
                  {std::numeric_limits<int32_t>::max()})) {
      return value[0];
    }
    return next_carefully(what);
  }

  // Reads K integers at once into out, each within its bounds lo[k]..hi[k], when they are
  // all plain and lie well inside the block; then last() is where the first one starts.
  // Otherwise returns false and reads nothing. Nearly every token takes this quick way; the
  // careful way, byte by byte across blocks, is left for the block's end and for faults,
  // whose messages it words.
  template <size_t K>
  bool next_many(std::array<int32_t, K>& out, const std::array<int32_t, K>& lo,
                 const std::array<int32_t, K>& hi) {
    constexpr size_t kSpaces = 16;  // spaces before a token that the quick way takes
    constexpr size_t kToken = 16;   // a sign, the bytes read for the digits, the space after
    if (end_ - pos_ < K * (kSpaces + kToken)) return false;
    const char* const block = buf_.get();
    size_t p = pos_;
    int64_t line = line_;
    uint64_t line_start = line_start_;
    Location first{};
    for (size_t k = 0; k < K; ++k) {
      for (const size_t stop = p + kSpaces; is_space(static_cast<unsigned char>(block[p]));) {
        if (block[p] == '\n') {
          ++line;
          line_start = offset_ + p + 1;
        }
        if (++p == stop) return false;
      }
      if (k == 0) first = {line, static_cast<int64_t>(offset_ + p - line_start) + 1};
      const bool negative = block[p] == '-';
      size_t q = p + (negative || block[p] == '+');
      uint64_t magnitude = 0;
      const size_t digits = quick_digits(block + q, magnitude);
      q += digits;
      const int64_t value =
          negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
      // One to ten digits, then white space, within the bounds.
      if (digits - 1 >= 10 || !is_space(static_cast<unsigned char>(block[q])) || value < lo[k] ||
          value > hi[k]) {
        return false;
      }
      out[k] = static_cast<int32_t>(value);
      p = q;
    }
    pos_ = p;
    line_ = line;
    line_start_ = line_start;
    start_ = first;
    return true;
  }

  // Where the token last returned by next() starts.
  Location last() const { return start_; }

  // Fails with status 1 and a message that names `at`.
  [[noreturn]] void reject(Location at, const std::string& what) const {
    fail(kExitRejected,
         name_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + what);
  }

 private:
  // next(), byte by byte across blocks, with the error messages.
  int32_t next_carefully(const Field& what) {
    int c = skip_space();
    start_ = here();
    if (c < 0) {
      std::string where = what.group == Group::kHeader
                              ? "the header"
                              : std::string(group_name(what.group)) + " " +
                                    std::to_string(what.index) + " of " +
                                    std::to_string(what.count);
      reject(start_, "input ended in " + where + ": expected " + expected_fields(what.group));
    }
    std::array<char, kShownBytes> shown{};
    size_t len = 0;
    const auto keep = [&](int ch) {
      if (len < shown.size()) shown[len] = static_cast<char>(ch);
      ++len;
      advance();
    };
    bool negative = false;
    if (c == '-' || c == '+') {
      negative = c == '-';
      keep(c);
      c = peek();
    }
    // Magnitudes past this are out of range whatever follows; stop growing there.
    constexpr uint64_t kCap = uint64_t{1} << 40;
    uint64_t magnitude = 0;
    size_t digits = 0;
    while (c >= '0' && c <= '9') {
      if (magnitude < kCap) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      keep(c);
      c = peek();
    }
    if (digits == 0 || (c >= 0 && !is_space(c))) {
      while (c >= 0 && !is_space(c)) {
        keep(c);
        c = peek();
      }
      reject(start_, "expected an integer (" + describe(what) + "), found " +
                         quote({shown.data(), std::min(len, shown.size())}, len > shown.size()));
    }
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (magnitude > limit) {
      reject(start_, "integer out of range (" + describe(what) + "): " +
                         quote({shown.data(), std::min(len, shown.size())}, len > shown.size()) +
                         " is not between -2147483648 and 2147483647");
    }
    const auto m = static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(negative ? -m : m);
  }

  int peek() {
    if (pos_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  void advance() { ++pos_; }

  int skip_space() {
    for (;;) {
      const int c = peek();
      if (!is_space(c)) return c;
      if (c == '\n') {
        ++line_;
        line_start_ = offset_ + pos_ + 1;
      }
      advance();
    }
  }

  Location here() const {
    return {line_, static_cast<int64_t>(offset_ + pos_ - line_start_) + 1};
  }

  // Reads the next block; false at the end of the input. An interrupted read is retried.
  bool refill() {
    if (eof_) return false;
    offset_ += end_;
    pos_ = end_ = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buf_.get(), kBlockBytes);
      if (got > 0) {
        end_ = static_cast<size_t>(got);
        return true;
      }
      if (got == 0) {
        eof_ = true;
        return false;
      }
      if (errno != EINTR) fail(kExitCannotRun, name_ + ": read error: " + std::strerror(errno));
    }
  }

  int fd_;                    // where the input comes from
  std::string name_;          // the input's name in messages
  std::unique_ptr<char[]> buf_;  // the current block
  size_t pos_ = 0;            // next unread byte of the block
  size_t end_ = 0;            // bytes in the block
  uint64_t offset_ = 0;       // input offset of the block's first byte
  bool eof_ = false;          // the input has ended
  int64_t line_ = 1;          // line of the next unread byte
  uint64_t line_start_ = 0;   // input offset of that line's first byte
  Location start_{1, 1};      // where the last token began
  uint64_t known_size_ = 0;   // input bytes, as far as known
  uint64_t base_ = 0;         // file offset where input offset 0 lies
  bool rereadable_ = false;   // the input is a regular file
};

// ---------------------------------------------------------------------------------------
// Checking that the edges form a tree.

// Disjoint sets over nodes 1..n, by size with path halving.
class Components {
 public:
  explicit Components(int32_t n) : parent_(idx(n) + 1), size_(idx(n) + 1, 1) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  // Joins the sets of x and y; false when they were one set already.
  bool join(int32_t x, int32_t y) {
    x = find(x);
    y = find(y);
    if (x == y) return false;
    if (size_[idx(x)] < size_[idx(y)]) std::swap(x, y);
    parent_[idx(y)] = x;
    size_[idx(x)] += size_[idx(y)];
    return true;
  }

 private:
  int32_t find(int32_t x) {
    while (parent_[idx(x)] != x) {
      parent_[idx(x)] = parent_[idx(parent_[idx(x)])];
      x = parent_[idx(x)];
    }
    return x;
  }
  std::vector<int32_t> parent_;
  std::vector<int32_t> size_;
};

// ---------------------------------------------------------------------------------------
// Events, filed by time.

// An update as read: raise the path fr..to to val at time t.
struct Update {
  int32_t t;
  P p;
};

// A query as read: is the path fr..to clear at time t?
struct Query {
  int32_t t;
  int32_t fr;
  int32_t to;
};

constexpr size_t kBuckets = static_cast<size_t>(kLastTime) + 2;

// Events filed by time: those of time t are events[start[t] .. start[t + 1]), in input
// order.
struct Filed {
  std::vector<P> events;        // every event of a time in the sweep, by time
  std::vector<uint32_t> start;  // where each time's events begin, for times 0..kLastTime + 1

  // Where the events of time t start and how many there are.
  std::pair<const P*, size_t> bucket(int32_t t) const {
    const size_t first = start[idx(t)];
    return {events.data() + first, size_t{start[idx(t) + 1]} - first};
  }
  // How many events there are at times first..last.
  size_t between(int32_t first, int32_t last) const {
    return size_t{start[idx(last) + 1]} - start[idx(first)];
  }
};

// Files events into buckets by time with one counting sort. Events keep their input order
// within a bucket; events outside the sweep's times are left out.
template <class Event, class ToP>
Filed file_by_time(const std::vector<Event>& events, ToP to_p) {
  // Counts go two places up, so that after the sums start[t + 1] is where bucket t begins;
  // filing moves it on to where bucket t ends, which is where bucket t + 1 begins. (The
  // header's counts are 32-bit, so every offset fits.)
  Filed filed;
  std::vector<uint32_t>& start = filed.start;
  start.assign(kBuckets + 2, 0);
  for (const Event& e : events) {
    if (in_sweep(e.t)) ++start[idx(e.t) + 2];
  }
  for (size_t t = 2; t < start.size(); ++t) start[t] += start[t - 1];
  filed.events.resize(start.back());
  for (size_t i = 0; i < events.size(); ++i) {
    if (in_sweep(events[i].t)) filed.events[start[idx(events[i].t) + 1]++] = to_p(events[i], i);
  }
  return filed;
}

// ---------------------------------------------------------------------------------------
// The sweep, whole or in parts.

// Sweeps times first..last on `store`: at each time applies that time's updates, then
// answers its queries into below (per query ordinal - 1, 1 for "YES"). Requires the store to
// hold every update before `first` that a query from `first` on can see.
void sweep(const Tree& tree, Store& store, const Filed& s, const Filed& q, int32_t first,
           int32_t last, uint8_t* below) {
  for (int32_t t = first; t <= last; ++t) {
    // The walks of a time start with reads scattered over the whole tree: the chain steps
    // of both ends, then the store's entries for the ranges on those chains. Start them in
    // a pipeline, the steps two times ahead and the entries one time ahead, so that they
    // arrive while this time is worked on.
    if (t + 2 <= last) {
      for (const auto& [events, count] : {s.bucket(t + 2), q.bucket(t + 2)}) {
        tree.prefetch_ends(events, count);
      }
    }
    if (t + 1 <= last) {
      for (const auto& [events, count] : {s.bucket(t + 1), q.bucket(t + 1)}) {
        tree.prefetch_first_ranges(store, events, count);
      }
    }
    const auto [raised, raises] = s.bucket(t);
    if (raises > 0) raise_paths(tree, store, raised, raises);
    const auto [asked, asks] = q.bucket(t);
    if (asks > 0) answer_paths(tree, store, asked, asks, t, below);
  }
}

// Applies to `store` every update before time `first` whose value is `first` or more: of the
// updates before it, all that a query at `first` or later can see, as it needs a mark of at
// least its own time.
void raise_earlier(const Tree& tree, Store& store, const Filed& s, int32_t first) {
  // Gathered into small batches that go through the pipeline of sweep(), a batch standing for
  // a time: the chain steps of a batch are requested two batches ahead, its first ranges one
  // batch ahead. Raises commute, so their order does not matter.
  constexpr size_t kBatch = 16;
  std::array<std::array<P, kBatch>, 3> ring{};  // batch i is ring[i % 3]
  std::array<size_t, 3> filled{};
  const P* const events = s.events.data();
  const size_t count = s.start[idx(first)];
  size_t next = 0;
  // Gathers the next batch into ring[slot]; false when no event is left for it.
  const auto gather = [&](size_t slot) {
    filled[slot] = 0;
    for (; next < count && filled[slot] < kBatch; ++next) {
      if (events[next].val >= first) ring[slot][filled[slot]++] = events[next];
    }
    return filled[slot] > 0;
  };
  size_t batches = 0;  // batches gathered so far
  for (; batches < 2 && gather(batches); ++batches) {
    tree.prefetch_ends(ring[batches].data(), filled[batches]);
  }
  if (batches > 0) tree.prefetch_first_ranges(store, ring[0].data(), filled[0]);
  for (size_t i = 0; i < batches; ++i) {
    if (i + 2 == batches && gather(batches % 3)) {
      tree.prefetch_ends(ring[batches % 3].data(), filled[batches % 3]);
      ++batches;
    }
    if (i + 1 < batches) {
      tree.prefetch_first_ranges(store, ring[(i + 1) % 3].data(), filled[(i + 1) % 3]);
    }
    raise_paths(tree, store, ring[i % 3].data(), filled[i % 3]);
  }
}

// The first time of each part when the sweep is cut into at most `wanted` parts of times
// that go to separate threads. A part that begins at time a first applies the updates that
// raise_earlier() picks for a, so its work is counted as those plus its own events; the cuts
// make the largest part's work as small as they can. Fewer parts come back when more would
// not make the largest smaller; the first part always begins at kFirstTime.
std::vector<int32_t> plan_parts(const Filed& s, const Filed& q, size_t wanted) {
  std::vector<int32_t> firsts = {kFirstTime};
  if (wanted <= 1) return firsts;
  // carried[a]: the updates that a part beginning at a applies first, those before a with a
  // value of a or more, counted by adding each update's times t + 1 .. value up.
  std::vector<int64_t> carried(kBuckets + 1, 0);
  for (int32_t t = kFirstTime; t <= kLastTime; ++t) {
    const auto [events, count] = s.bucket(t);
    for (size_t i = 0; i < count; ++i) {
      const int32_t reach = std::min(events[i].val, kLastTime);
      if (reach > t) {
        ++carried[idx(t) + 1];
        --carried[idx(reach) + 1];
      }
    }
  }
  for (size_t a = 1; a < carried.size(); ++a) carried[a] += carried[a - 1];
  const auto own = [&](int32_t a, int32_t b) {
    return static_cast<int64_t>(s.between(a, b) + q.between(a, b));
  };
  // Whether parts of at most `most` work each can cover all times; fills `cuts` if so.
  const auto cover = [&](int64_t most, std::vector<int32_t>& cuts) {
    cuts.clear();
    int32_t a = kFirstTime;
    while (a <= kLastTime) {
      if (cuts.size() == wanted || carried[idx(a)] + own(a, a) > most) return false;
      cuts.push_back(a);
      int32_t b = a;
      // Times are added one by one; a part's work only grows with them.
      while (b < kLastTime && carried[idx(a)] + own(a, b + 1) <= most) ++b;
      a = b + 1;
    }
    return true;
  };
  int64_t low = 0;  // too little for `wanted` parts
  int64_t high = own(kFirstTime, kLastTime);  // one part does it all
  std::vector<int32_t> cuts;
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (cover(mid, cuts) ? high : low) = mid;
  }
  cover(high, cuts);
  return cuts;
}

// Reads a count from the header; a negative one is rejected.
int32_t read_count(Scanner& in, int field) {
  const int32_t value = in.next({Group::kHeader, 0, 0, field});
  if (value < 0) {
    in.reject(in.last(), std::string("the ") + kHeaderFields[idx(field)] +
                             " must not be negative, found " + std::to_string(value));
  }
  return value;
}

// Reads a node id, which must lie in 1..n.
int32_t read_node(Scanner& in, const Field& what, int32_t n) {
  const int32_t x = in.next(what);
  if (x < 1 || x > n) {
    in.reject(in.last(), "node " + std::to_string(x) + " is out of range (" + describe(what) +
                             "): nodes are 1 to " + std::to_string(n));
  }
  return x;
}

// One member of a group as read: its fields, and where the first of them starts.
template <size_t K>
struct Member {
  std::array<int32_t, K> fields;
  Location at;
};

// Reads member `index` of `count` of a group of K fields, where is_node[k] tells whether field
// k is a node id (1..n) or any integer.
template <size_t K>
Member<K> read_member(Scanner& in, Group group, int64_t index, int64_t count, int32_t n,
                      const std::array<bool, K>& is_node) {
  Member<K> m{};
  std::array<int32_t, K> lo{};
  std::array<int32_t, K> hi{};
  for (size_t k = 0; k < K; ++k) {
    lo[k] = is_node[k] ? 1 : std::numeric_limits<int32_t>::min();
    hi[k] = is_node[k] ? n : std::numeric_limits<int32_t>::max();
  }
  if (in.next_many(m.fields, lo, hi)) {
    m.at = in.last();
    return m;
  }
  for (size_t k = 0; k < K; ++k) {
    const Field what{group, index, count, static_cast<int>(k)};
    m.fields[k] = is_node[k] ? read_node(in, what, n) : in.next(what);
    if (k == 0) m.at = in.last();
  }
  return m;
}

// Where each edge begins in the input, for a message about the first faulty one. Input
// that cannot be read again has them kept as the edges are read; a regular file is read
// again when a message needs one, which saves keeping 16 bytes an edge for the tree's sake.
class EdgePlaces {
 public:
  // Edges are read from `in`, starting where it stands now.
  explicit EdgePlaces(const Scanner& in) : from_(in.mark()), keep_(!in.can_reread()) {}

  // Hears where the next edge begins.
  void add(Location at) {
    if (keep_) at_.push_back(at);
  }
  void release_all() { release(at_); }

  // Where edge i (from 0) of the `count` edges over nodes 1..n begins. Reading again moves
  // the file offset, so `in` may read nothing more afterwards.
  Location of(const Scanner& in, size_t i, size_t count, int32_t n) const {
    if (keep_) return at_[i];
    Scanner again(in, from_);
    Location at{};
    for (size_t k = 0; k <= i; ++k) {
      at = read_member<2>(again, Group::kEdge, static_cast<int64_t>(k) + 1,
                          static_cast<int64_t>(count), n, {true, true})
               .at;
    }
    return at;
  }

 private:
  Scanner::Mark from_;          // where the first edge is read from
  bool keep_;                   // places are kept, not found again
  std::vector<Location> at_;    // where each edge begins, when kept
};

// Fails naming the first edge, in input order, that is a loop, repeats an edge or closes a
// cycle. For edges already known not to form a tree: it always fails.
[[noreturn]] void reject_first_bad_edge(const Scanner& in, int32_t n,
                                        const std::vector<Edge>& edges,
                                        const EdgePlaces& places) {
  const auto where = [&](size_t i) { return places.of(in, i, edges.size(), n); };
  Components parts(n);
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge e = edges[i];
    const std::string name = "edge " + std::to_string(i + 1);
    if (e.x == e.y) {
      in.reject(where(i), name + " joins node " + std::to_string(e.x) +
                              " to itself: the edges must form a tree");
    }
    if (parts.join(e.x, e.y)) continue;
    for (size_t j = 0; j < i; ++j) {
      const Edge o = edges[j];
      if ((o.x == e.x && o.y == e.y) || (o.x == e.y && o.y == e.x)) {
        in.reject(where(i), name + " repeats edge " + std::to_string(j + 1) + " (nodes " +
                                std::to_string(e.x) + " and " + std::to_string(e.y) +
                                "): the edges must form a tree");
      }
    }
    in.reject(where(i), name + " (nodes " + std::to_string(e.x) + " and " +
                            std::to_string(e.y) + ") closes a cycle: the edges must form a tree");
  }
  assert(false && "n - 1 edges without a cycle form a tree");
  in.reject(edges.empty() ? in.last() : where(edges.size() - 1), "the edges do not form a tree");
}

// CPUs this process may run on; 1 when that cannot be found out.
int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

// Runs task(0) .. task(count - 1) and returns once all are done: task(0) here, the others on
// threads of their own when `threaded` is set (one that cannot get a thread runs here after
// task(0)). A failure of any is thrown from here, the first in task order.
template <class Task>
void run_tasks(size_t count, bool threaded, Task&& task) {
  std::vector<std::exception_ptr> failures(count);
  const auto attempt = [&](size_t k) {
    try {
      task(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers(count);
  for (size_t k = 1; k < count && threaded; ++k) {
    try {
      helpers[k] = std::thread(attempt, k);
    } catch (const std::system_error&) {
      // No thread to be had: this task runs here.
    }
  }
  attempt(0);
  for (size_t k = 1; k < count; ++k) {
    if (helpers[k].joinable()) {
      helpers[k].join();
    } else {
      attempt(k);
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// How many threads the layout of a tree of n nodes and the reading of the events share:
// two when the caller allows more than one, or leaves the choice and the tree is large
// enough for the layout to take a while and two CPUs are free; otherwise one.
int layout_threads(int threads, int32_t n) {
  if (threads > 0) return std::min(threads, 2);
  constexpr int32_t kOverlapFrom = 1 << 16;
  return n >= kOverlapFrom ? std::min(available_cpus(), 2) : 1;
}

// How many parts the sweep is cut into: `threads` when the caller chose, otherwise two when
// the events are many enough to repay a second store and two CPUs are free, else one.
size_t sweep_threads(int threads, const Filed& s, const Filed& q) {
  if (threads > 0) return idx(threads);
  constexpr size_t kSplitFrom = size_t{1} << 16;
  if (s.events.size() + q.events.size() < kSplitFrom) return 1;
  return idx(std::min(available_cpus(), kDefaultThreads));
}

}  // namespace

std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads) {
  Scanner in(in_fd, name);
  const int32_t a = read_count(in, 0);
  const int32_t b = read_count(in, 1);
  const int32_t c = read_count(in, 2);
  const int32_t n = std::max(a, int32_t{1});  // no nodes behaves like a single one

  // Containers grow with what is read, never ahead of it from a count in the header: a
  // header may promise more than the input holds.
  std::vector<Edge> edges;
  EdgePlaces edge_at(in);
  // Room is made ahead only for as many as the rest of the input is known to hold, at two
  // bytes per integer (a digit and a separator), which saves growing the tables step by
  // step; none for input of unknown size.
  const auto room = [&in](int64_t count, uint64_t fields) {
    const auto wanted = static_cast<uint64_t>(std::max<int64_t>(count, 0));
    return static_cast<size_t>(std::min(wanted, in.known_bytes_left() / (2 * fields)));
  };
  edges.reserve(room(int64_t{a} - 1, 2));
  for (int32_t i = 1; i < a; ++i) {
    const auto [xy, at] = read_member<2>(in, Group::kEdge, i, int64_t{a} - 1, n, {true, true});
    edge_at.add(at);
    edges.push_back({xy[0], xy[1]});
  }
  // All the edges are in, so the tables sized by the node count are backed by the input.
  // Rooting the tree finds out whether the edges form one; only when they do not is the
  // slower search for the first faulty edge run. The layout takes as long as reading the
  // events, and needs none of them, so on a large tree the two are done side by side, the
  // events on a thread of their own.
  Tree tree(n, edges, Tree::Use::kWalksOnly);
  bool is_tree = false;
  const auto lay_out = [&] {
    is_tree = tree.init();
    if (!is_tree) return;
    release(edges);  // only a message about a faulty tree needs them after the rooting
    tree.mk_hld();
    // The sweep works on positions, which is all the walk along a path needs. Events are
    // turned into positions when they are filed by time, a loop whose lookups do not wait
    // on each other, rather than while they are read.
    tree.keep_walk_only();
  };
  std::exception_ptr reading_failure;
  std::vector<Update> updates;
  std::vector<Query> queries;
  const auto read_events = [&] {
    try {
      updates.reserve(room(b, 4));
      for (int32_t i = 1; i <= b; ++i) {
        const auto [t, val, x, y] =
            read_member<4>(in, Group::kUpdate, i, b, n, {false, false, true, true}).fields;
        // A raise below its own time can never block a query: queries at that time or later
        // need a mark of at least their time.
        if (in_sweep(t) && val >= t) updates.push_back({t, P{x, y, val}});
      }
      queries.reserve(room(c, 3));
      for (int32_t j = 1; j <= c; ++j) {
        const auto [t, x, y] = read_member<3>(in, Group::kQuery, j, c, n, {false, true, true}).fields;
        queries.push_back({t, x, y});
      }
    } catch (...) {
      // Held back: a faulty tree is reported first, as if it had been checked before the
      // events were read.
      reading_failure = std::current_exception();
    }
  };
  // Alone, the layout comes first, and a faulty tree is reported without reading on.
  const bool two_threads = layout_threads(threads, n) > 1;
  run_tasks(2, two_threads, [&](size_t k) {
    if (k == 0) {
      lay_out();
    } else if (two_threads || is_tree) {
      read_events();
    }
  });
  if (!is_tree) reject_first_bad_edge(in, n, edges, edge_at);
  release(edges);
  edge_at.release_all();
  if (reading_failure) std::rethrow_exception(reading_failure);
  const auto position = [&tree](int32_t x) { return tree.hld[idx(x)]; };

  Filed s;  // update buckets: (first position, second position, raise value)
  Filed q;  // query buckets: (first position, second position, ordinal)
  run_tasks(2, two_threads, [&](size_t k) {
    if (k == 0) {
      s = file_by_time(updates, [&](const Update& u, size_t) {
        return P{position(u.p.fr), position(u.p.to), u.p.val};
      });
      release(updates);
    } else {
      q = file_by_time(queries, [&](const Query& e, size_t i) {
        return P{position(e.fr), position(e.to), static_cast<int32_t>(i + 1)};
      });
      release(queries);
    }
  });

  // Only the chain steps are needed from here on.
  release(tree.hld);

  // The sweep. At each time every update is applied before any query is answered; a query
  // filed outside the sweep's times is never reached and keeps "NO".
  std::vector<uint8_t> ans(idx(c), 0);  // per query ordinal - 1: 1 for "YES"
  const std::vector<int32_t> heads = tree.chain_heads();
  const std::vector<int32_t> firsts = plan_parts(s, q, sweep_threads(threads, s, q));
  // Every part but the first runs on a thread of its own, with a store of its own; each
  // writes the answers of its own queries only.
  run_tasks(firsts.size(), true, [&](size_t k) {
    const int32_t last = k + 1 < firsts.size() ? firsts[k + 1] - 1 : kLastTime;
    Store store(n, heads);
    raise_earlier(tree, store, s, firsts[k]);
    sweep(tree, store, s, q, firsts[k], last, ans.data());
  });
  return ans;
}

namespace {

// ---------------------------------------------------------------------------------------
// Output and the command line.

// Writes all of data to fd, retrying interrupted and partial writes.
void write_all(int fd, std::string_view data, const char* what) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(kExitCannotRun, std::string(what) + ": " + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
}

// Prints one line per answer in blocks, then closes fd so that a failure of the last write
// is reported rather than lost.
void print_answers(int fd, const std::vector<uint8_t>& ans) {
  std::string block;
  block.reserve(kBlockBytes + 4);
  for (uint8_t yes : ans) {
    block += yes ? "YES\n" : "NO\n";
    if (block.size() >= kBlockBytes) {
      write_all(fd, block, "write error");
      block.clear();
    }
  }
  write_all(fd, block, "write error");
  if (::close(fd) != 0 && errno != EINTR) {
    fail(kExitCannotRun, std::string("write error: ") + std::strerror(errno));
  }
}

constexpr std::string_view kUsage =
    "Usage: pathclear [FILE]\n"
    "Answers timed questions about paths in a tree. Reads FILE, or standard input when\n"
    "FILE is missing or '-', and prints one line, YES or NO, per query.\n"
    "\n"
    "Input: whitespace-separated integers\n"
    "  a b c        node count, update count, query count\n"
    "  x y          a - 1 edges of a tree over nodes 1..a\n"
    "  t w x y      b updates: at time t raise every edge on the path x..y to at least w\n"
    "  t x y        c queries: at time t, is every edge on the path x..y below t?\n"
    "Times 1 to 100000 are swept in order; at each time the updates come before the\n"
    "queries. A query at any other time prints NO.\n"
    "\n"
    "Options:\n"
    "  --threads N  share the work among at most N threads, 1 to 64 (default: 2 on\n"
    "               a large input when two CPUs are free, else 1)\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 answers printed, 1 input rejected, 2 could not run (usage, file,\n"
    "read, write or memory error).\n";

// What the command line asks for.
struct Command {
  bool help = false;
  bool version = false;
  std::string file = "-";  // "-" is standard input
  int threads = 0;         // at most this many threads; 0 lets the program choose
};

// The most threads --threads accepts.
constexpr int kMaxThreads = 64;

// The value of --threads: a whole number 1..kMaxThreads.
int parse_threads(std::string_view text) {
  int value = 0;
  bool ok = !text.empty() && text.size() <= 2;
  for (const char ch : text) {
    ok = ok && ch >= '0' && ch <= '9';
    value = value * 10 + (ch - '0');
  }
  if (!ok || value < 1 || value > kMaxThreads) {
    fail(kExitCannotRun, "invalid thread count '" + std::string(text) + "': expected 1 to " +
                             std::to_string(kMaxThreads) + " (try 'pathclear --help')");
  }
  return value;
}

Command parse_args(int argc, const char* const* argv) {
  Command cmd;
  bool have_file = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--help") {
      cmd.help = true;
    } else if (!options_done && arg == "--version") {
      cmd.version = true;
    } else if (!options_done && arg == "--threads") {
      if (i + 1 == argc) fail(kExitCannotRun, "--threads needs a value (try 'pathclear --help')");
      cmd.threads = parse_threads(argv[++i]);
    } else if (!options_done && arg.starts_with("--threads=")) {
      cmd.threads = parse_threads(arg.substr(std::string_view("--threads=").size()));
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      fail(kExitCannotRun, "unknown option '" + std::string(arg) +
                               "' (try 'pathclear --help')");
    } else if (have_file) {
      fail(kExitCannotRun, "more than one input file given (try 'pathclear --help')");
    } else {
      cmd.file = arg;
      have_file = true;
    }
  }
  return cmd;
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

int run(int argc, const char* const* argv, int in_fd, int out_fd, int err_fd) {
  try {
    const Command cmd = parse_args(argc, argv);
    if (cmd.help || cmd.version) {
      write_all(out_fd, cmd.help ? kUsage : "pathclear " PATHCLEAR_VERSION "\n", "write error");
      if (::close(out_fd) != 0 && errno != EINTR) {
        fail(kExitCannotRun, std::string("write error: ") + std::strerror(errno));
      }
      return kExitOk;
    }
    int fd = in_fd;
    if (cmd.file != "-") {
      fd = ::open(cmd.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) fail(kExitCannotRun, "cannot open '" + cmd.file + "': " + std::strerror(errno));
    }
    const OpenedFile opened(fd == in_fd ? -1 : fd);
    const std::vector<uint8_t> ans = solve(fd, cmd.file, cmd.threads);
    print_answers(out_fd, ans);
    return kExitOk;
  } catch (const Failure& failure) {
    const std::string line = std::string("pathclear: ") + failure.what() + "\n";
    (void)!::write(err_fd, line.data(), line.size());
    return failure.status();
  } catch (const std::bad_alloc&) {
    static constexpr std::string_view kOom = "pathclear: out of memory\n";
    (void)!::write(err_fd, kOom.data(), kOom.size());
    return kExitCannotRun;
  } catch (const std::length_error&) {
    static constexpr std::string_view kOom = "pathclear: out of memory\n";
    (void)!::write(err_fd, kOom.data(), kOom.size());
    return kExitCannotRun;
  }
}

}  // namespace pathclear
