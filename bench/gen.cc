// pathclear_gen: writes a seeded pathclear input to standard output.
//
//   pathclear_gen SHAPE NODES UPDATES QUERIES MIX SEED [ODD]
//
// SHAPE   random | binary | path | caterpillar | star
// MIX     a (about half the answers YES) | b (nearly all YES) | c (nearly all NO) |
//         d (short-lived raises) | e (half as c, half as d)
// ODD     per-mille of events turned into edge cases (times outside the sweep, boundary
//         times, odd raise values, a node paired with itself); 0 when left out
//
// The output depends only on the arguments: the generator uses its own PRNG and integer
// arithmetic for every random choice, so a seed gives the same bytes on every machine.
// --help (or -h) tells every argument.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int64_t kFirstTime = 1;
constexpr int64_t kLastTime = 100000;
constexpr int64_t kTimeSpan = kLastTime - kFirstTime + 1;
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// One step of splitmix64; used to expand a seed into the xoshiro state.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// xoshiro256** with helpers for bounded integers.
class Rng {
 public:
  // Seeds the four state words from splitmix64.
  explicit Rng(uint64_t seed) {
    for (uint64_t& word : s_) word = splitmix64(seed);
  }

  // The next 64 random bits.
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, n) for n >= 1 (multiply-shift; the tiny bias is irrelevant here).
  uint64_t below(uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }

  // Uniform in [lo, hi], lo <= hi.
  int64_t between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
  }

  // True with probability num / den.
  bool chance(uint64_t num, uint64_t den) { return below(den) < num; }

 private:
  // Rotates x left by k bits.
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  uint64_t s_[4];
};

// Buffers text and hands it to fwrite about kBuffer bytes at a time.
class Writer {
 public:
  Writer() : buf_(kBuffer + 64) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  // Appends a decimal integer followed by the separator character.
  void put(int64_t value, char sep) {
    char digits[24];
    int len = 0;
    uint64_t mag = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[len++] = static_cast<char>('0' + mag % 10);
      mag /= 10;
    } while (mag != 0);
    if (value < 0) buf_[used_++] = '-';
    while (len > 0) buf_[used_++] = digits[--len];
    buf_[used_++] = sep;
    if (used_ >= kBuffer) flush();
  }

  // Writes out everything buffered so far; exits with status 2 on a write error.
  void flush() {
    if (used_ != 0 && std::fwrite(buf_.data(), 1, used_, stdout) != used_) {
      std::perror("pathclear_gen: write");
      std::exit(2);
    }
    used_ = 0;
  }

 private:
  static constexpr size_t kBuffer = size_t{1} << 22;
  std::vector<char> buf_;
  size_t used_ = 0;
};

enum class Shape { kRandom, kBinary, kPath, kCaterpillar, kStar };
// a: about half the answers YES; b: nearly all; c: raises that last to the end, asked late;
// d: raises that last 0 to 39 times; e: half of them as in c, half as in d.
enum class Mix { kHalf, kMostlyYes, kMostlyNo, kShortLived, kMixedReach };

// How many times a short-lived raise lasts past its own at most (mixes d and e).
constexpr int64_t kShortReach = 39;

// Parent of every node in the generator's own numbering 0..n-1 (node 0 is the root; a
// parent always has a smaller number). parent[0] is unused.
std::vector<int32_t> make_parents(Shape shape, int32_t n, Rng& rng) {
  std::vector<int32_t> parent(static_cast<size_t>(n), 0);
  const int32_t spine = (n + 1) / 2;  // caterpillar: nodes 0..spine-1 form the spine
  for (int32_t i = 1; i < n; ++i) {
    int64_t p = 0;
    switch (shape) {
      case Shape::kRandom: p = static_cast<int64_t>(rng.below(static_cast<uint64_t>(i))); break;
      case Shape::kBinary: p = (i - 1) / 2; break;
      case Shape::kPath: p = i - 1; break;
      case Shape::kCaterpillar:
        p = i < spine ? i - 1 : static_cast<int64_t>(rng.below(static_cast<uint64_t>(spine)));
        break;
      case Shape::kStar: p = 0; break;
    }
    parent[static_cast<size_t>(i)] = static_cast<int32_t>(p);
  }
  return parent;
}

// A random permutation of first..first+count-1 (Fisher-Yates).
std::vector<int32_t> permutation(int32_t first, int32_t count, Rng& rng) {
  std::vector<int32_t> p(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) p[static_cast<size_t>(i)] = first + i;
  for (int32_t i = count - 1; i > 0; --i) {
    const auto j = static_cast<size_t>(rng.below(static_cast<uint64_t>(i) + 1));
    std::swap(p[static_cast<size_t>(i)], p[j]);
  }
  return p;
}

// About the chance that the path of a random update shares an edge with the path of a
// random query on each shape, tuned with the baseline until mix a lands near half YES at
// 20,000 to 1,000,000 nodes; it sets how many raises must cover a query's time.
double overlap_chance(Shape shape, int32_t n) {
  const double nodes = std::max(n, 2);
  switch (shape) {
    case Shape::kRandom: return 0.52;
    case Shape::kBinary: return 0.64;
    case Shape::kPath: return 0.64;
    case Shape::kCaterpillar: return 0.64;
    case Shape::kStar: return std::min(1.0, 3.45 / nodes);  // two leaf edges a side, less early on
  }
  return 1.0;
}

// How the raises of mixes a and b are drawn. A "live" raise covers a stretch of query
// times with a value above its own time; a "quiet" raise never reaches a query's time
// (queries come at odd times only, quiet raises end at the even time they start or below).
struct Plan {
  uint64_t live_per_million;  // chance, per million, that a raise is live
  int64_t mean_reach;         // mean of w - t over live raises (at least 1)
};

// Picks the share of live raises and their reach so that a query meets, on average,
// `blockers` live raises that share an edge with it (about e^-blockers answers are YES).
Plan plan_for(Shape shape, int32_t n, int64_t updates, double blockers) {
  Plan plan{0, 1};
  if (updates <= 0) return plan;
  // Live raises times (reach + 1) that every query time must see covered.
  const double cover = blockers * static_cast<double>(kTimeSpan) / overlap_chance(shape, n);
  const double u = static_cast<double>(updates);
  if (cover >= 2.0 * u) {
    plan.live_per_million = 1000000;
    plan.mean_reach = static_cast<int64_t>(std::llround(std::min(cover / u - 1.0, 1e7)));
  } else {
    plan.live_per_million = static_cast<uint64_t>(std::llround(cover / (2.0 * u) * 1e6));
    plan.mean_reach = 1;
  }
  return plan;
}

// What --help prints: every argument and what it takes.
constexpr const char* kHelp =
    "Usage: pathclear_gen SHAPE NODES UPDATES QUERIES MIX SEED [ODD]\n"
    "Writes a pathclear input to standard output: a tree of NODES nodes of the given\n"
    "SHAPE, then UPDATES updates and QUERIES queries drawn as MIX says. The same\n"
    "arguments give the same bytes on every machine.\n"
    "\n"
    "  SHAPE    the tree: random (each node hangs from one drawn among those before\n"
    "           it), binary (balanced), path, caterpillar (a path, half the nodes,\n"
    "           with the other half hanging from it) or star (all on one node)\n"
    "  NODES    the node count, 0 to 2147483647\n"
    "  UPDATES  the update count, 0 to 2147483647\n"
    "  QUERIES  the query count, 0 to 2147483647\n"
    "  MIX      the events: a (about half the answers YES), b (nearly all YES),\n"
    "           c (raises that last to the end, asked late: nearly all NO),\n"
    "           d (raises that last 0 to 39 time steps), e (half as c, half as d)\n"
    "  SEED     the seed of every random choice, 0 to 9223372036854775807\n"
    "  ODD      per mille of the events made edge cases (times outside 1 to 100000\n"
    "           or at its ends, raise values of 0, below 0, at the ends of 32 bits\n"
    "           or next to the raise's time, a node paired with itself), 0 to 1000;\n"
    "           0 when left out\n"
    "\n"
    "A million of each, about 60 MB:\n"
    "  pathclear_gen random 1000000 1000000 1000000 a 1 > big.in\n";

// Prints what is wrong and the usage line and exits with status 2.
[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "pathclear_gen: %s\n"
               "usage: pathclear_gen SHAPE NODES UPDATES QUERIES MIX SEED [ODD]\n"
               "  SHAPE random|binary|path|caterpillar|star, MIX a|b|c|d|e,\n"
               "  ODD per-mille 0..1000\n"
               "Try 'pathclear_gen --help' for more information.\n",
               message);
  std::exit(2);
}

// Parses a decimal integer in [lo, hi] or exits through usage().
int64_t parse_int(const char* text, int64_t lo, int64_t hi, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < lo || value > hi) {
    usage((std::string("bad ") + what + ": " + text).c_str());
  }
  return value;
}

// A time outside the sweep, or one of its two ends.
int64_t odd_time(Rng& rng) {
  static constexpr int64_t kTimes[] = {0, -1, kLastTime + 1, kInt32Min, kInt32Max,
                                       -kLastTime, kFirstTime, kLastTime};
  return kTimes[rng.below(std::size(kTimes))];
}

// A raise value at the edges of what an input may hold, or next to the raise's time.
int64_t odd_value(int64_t t, Rng& rng) {
  switch (rng.below(6)) {
    case 0: return 0;
    case 1: return -7;
    case 2: return kInt32Min;
    case 3: return kInt32Max;
    case 4: return std::max<int64_t>(t - 1, kInt32Min);
    default: return t;
  }
}

}  // namespace

// Reads the arguments and writes the whole input.
// What the command line asks for.
struct Request {
  Shape shape = Shape::kRandom;
  int32_t nodes = 0;
  int64_t updates = 0;
  int64_t queries = 0;
  Mix mix = Mix::kHalf;
  uint64_t seed = 0;
  uint64_t odd = 0;  // per mille of events made odd
};

// The request of argv[1..], which must be 6 or 7 arguments; stops with the usage otherwise.
Request parse_request(int argc, char** argv) {
  if (argc != 7 && argc != 8) usage("wrong number of arguments");
  Request r;
  const std::string_view shape_name = argv[1];
  if (shape_name == "random") r.shape = Shape::kRandom;
  else if (shape_name == "binary") r.shape = Shape::kBinary;
  else if (shape_name == "path") r.shape = Shape::kPath;
  else if (shape_name == "caterpillar") r.shape = Shape::kCaterpillar;
  else if (shape_name == "star") r.shape = Shape::kStar;
  else usage("unknown shape");
  r.nodes = static_cast<int32_t>(parse_int(argv[2], 0, kInt32Max, "node count"));
  r.updates = parse_int(argv[3], 0, kInt32Max, "update count");
  r.queries = parse_int(argv[4], 0, kInt32Max, "query count");
  const std::string_view mix_name = argv[5];
  if (mix_name == "a") r.mix = Mix::kHalf;
  else if (mix_name == "b") r.mix = Mix::kMostlyYes;
  else if (mix_name == "c") r.mix = Mix::kMostlyNo;
  else if (mix_name == "d") r.mix = Mix::kShortLived;
  else if (mix_name == "e") r.mix = Mix::kMixedReach;
  else usage("unknown mix");
  r.seed = static_cast<uint64_t>(
      parse_int(argv[6], 0, std::numeric_limits<int64_t>::max(), "seed"));
  r.odd = static_cast<uint64_t>(argc == 8 ? parse_int(argv[7], 0, 1000, "ODD") : 0);
  return r;
}

// Writes the n - 1 edges of a tree of `shape`, its nodes labelled at random and its edges
// in a random order, each with its ends in either order.
void write_edges(Writer& out, Shape shape, int32_t n, Rng& rng) {
  const std::vector<int32_t> parent = make_parents(shape, n, rng);
  const std::vector<int32_t> label = permutation(1, n, rng);     // label of node i
  const std::vector<int32_t> order = permutation(1, n - 1, rng);  // child nodes, edge order
  for (const int32_t child : order) {
    int32_t x = label[static_cast<size_t>(child)];
    int32_t y = label[static_cast<size_t>(parent[static_cast<size_t>(child)])];
    if (rng.chance(1, 2)) std::swap(x, y);
    out.put(x, ' ');
    out.put(y, '\n');
  }
}

// Writes the request's updates on a tree of n nodes. Mix a aims at one blocking raise per
// query on average (e^-0.69 = 1/2 YES), mix b at one in about seventy; mix c piles raises
// up early and asks late; mixes d and e spread raises of short reach over every time, e
// beside as many of c's.
void write_updates(Writer& out, const Request& r, int32_t n, Rng& rng) {
  const Plan plan = plan_for(r.shape, n, r.updates, r.mix == Mix::kHalf ? 0.69 : 0.015);
  for (int64_t i = 0; i < r.updates; ++i) {
    int64_t t = 0;
    int64_t w = 0;
    const bool lasting =
        r.mix == Mix::kMostlyNo || (r.mix == Mix::kMixedReach && rng.chance(1, 2));
    if (lasting) {
      t = std::min(rng.between(kFirstTime, kLastTime), rng.between(kFirstTime, kLastTime));
      t = std::min(t, rng.between(kFirstTime, kLastTime));
      w = kLastTime + rng.between(0, 1000000000);
    } else if (r.mix == Mix::kShortLived || r.mix == Mix::kMixedReach) {
      t = rng.between(kFirstTime, kLastTime);
      w = t + rng.between(0, kShortReach);
    } else if (rng.chance(plan.live_per_million, 1000000)) {
      t = rng.between(kFirstTime, kLastTime);
      w = t + rng.between(1, 2 * plan.mean_reach - 1);
    } else {
      t = rng.between(kFirstTime, kLastTime);
      w = t % 2 == 0 ? t : t - 1;  // never reaches an odd time at or after t
    }
    int64_t x = rng.between(1, n);
    int64_t y = rng.between(1, n);
    if (r.odd != 0 && rng.chance(r.odd, 1000)) {
      switch (rng.below(3)) {
        case 0: t = odd_time(rng); break;
        case 1: w = odd_value(t, rng); break;
        default: y = x; break;
      }
    }
    out.put(t, ' ');
    out.put(std::min<int64_t>(w, kInt32Max), ' ');
    out.put(x, ' ');
    out.put(y, '\n');
  }
}

// Writes the request's queries on a tree of n nodes, at the times its mix asks at.
void write_queries(Writer& out, const Request& r, int32_t n, Rng& rng) {
  for (int64_t i = 0; i < r.queries; ++i) {
    int64_t t = 0;
    if (r.mix == Mix::kMostlyNo) {
      t = std::max(rng.between(kFirstTime, kLastTime), rng.between(kFirstTime, kLastTime));
      t = std::max(t, rng.between(kFirstTime, kLastTime));
    } else if (r.mix == Mix::kShortLived || r.mix == Mix::kMixedReach) {
      t = rng.between(kFirstTime, kLastTime);  // any time, as the raises are spread too
    } else {
      t = 2 * rng.between(0, (kLastTime - 1) / 2) + 1;  // odd times only
    }
    int64_t x = rng.between(1, n);
    int64_t y = rng.between(1, n);
    if (r.odd != 0 && rng.chance(r.odd, 1000)) {
      if (rng.chance(1, 2)) t = odd_time(rng);
      else y = x;
    }
    out.put(t, ' ');
    out.put(x, ' ');
    out.put(y, '\n');
  }
}

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
  }
  const Request r = parse_request(argc, argv);
  // Each part of the input draws from its own stream, so changing one count leaves the
  // others' numbers alone.
  Rng tree_rng(r.seed * 4 + 0);
  Rng update_rng(r.seed * 4 + 1);
  Rng query_rng(r.seed * 4 + 2);
  const int32_t n = std::max(r.nodes, int32_t{1});
  Writer out;
  out.put(r.nodes, ' ');
  out.put(r.updates, ' ');
  out.put(r.queries, '\n');
  write_edges(out, r.shape, n, tree_rng);
  write_updates(out, r, n, update_rng);
  write_queries(out, r, n, query_rng);
  out.flush();
  if (std::fflush(stdout) != 0) {
    std::perror("pathclear_gen: write");
    return 2;
  }
  return 0;
}
