// The answers to an input worked out the slow, obvious way, to hold the program to.
//
// The tree is rooted at node 1 with parent pointers; each node keeps the mark of the edge to
// its parent. Every update and query climbs from both ends to their common ancestor, one
// edge at a time, so each event costs time proportional to the tree's height. Events are
// taken in time order, the updates of a time before its queries and input order otherwise;
// events at times the sweep never reaches are dropped (a dropped query answers "NO").
//
// Takes every input the program accepts, as long as walking each event's path one edge at a
// time stays within kOracleMostSteps; a larger one throws OracleTooLarge. Anything the
// program would reject throws std::invalid_argument (of which OracleTooLarge is a kind).
#ifndef PATHCLEAR_TESTS_ORACLE_H_
#define PATHCLEAR_TESTS_ORACLE_H_

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pathclear::test {

inline constexpr int64_t kOracleFirstTime = 1;
inline constexpr int64_t kOracleLastTime = 100000;

// The most edge steps the oracle takes on one input: events times the tree's height, twice.
inline constexpr int64_t kOracleMostSteps = int64_t{1} << 26;

// Thrown for a well-formed input whose events would take more than kOracleMostSteps steps.
class OracleTooLarge : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads whitespace-separated decimal integers from a text, one after another.
class NumberReader {
 public:
  explicit NumberReader(std::string_view text) : text_(text) {}

  int64_t next() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    bool negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) {
      negative = text_[pos_] == '-';
      ++pos_;
    }
    const size_t first_digit = pos_;
    int64_t magnitude = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      magnitude = magnitude * 10 + (text_[pos_] - '0');
      if (magnitude > (int64_t{1} << 40)) throw std::invalid_argument("oracle: number too long");
      ++pos_;
    }
    if (pos_ == first_digit) throw std::invalid_argument("oracle: expected a number");
    return negative ? -magnitude : magnitude;
  }

 private:
  static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// The program's expected standard output for `input`.
inline std::string oracle_answers(std::string_view input) {
  const auto at = [](int64_t i) { return static_cast<size_t>(i); };
  NumberReader in(input);
  const int64_t a = in.next();
  const int64_t b = in.next();
  const int64_t c = in.next();
  if (a < 0 || b < 0 || c < 0) throw std::invalid_argument("oracle: negative count");
  const int64_t n = std::max<int64_t>(a, 1);
  const auto node = [&] {
    const int64_t x = in.next();
    if (x < 1 || x > n) throw std::invalid_argument("oracle: node out of range");
    return x;
  };

  std::vector<std::vector<int64_t>> next_to(at(n) + 1);
  for (int64_t i = 1; i < a; ++i) {
    const int64_t x = node();
    const int64_t y = node();
    next_to[at(x)].push_back(y);
    next_to[at(y)].push_back(x);
  }

  // Breadth-first from the root: parents and depths.
  std::vector<int64_t> parent(at(n) + 1, 0);
  std::vector<int64_t> depth(at(n) + 1, -1);
  std::vector<int64_t> queue = {1};
  depth[1] = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    const int64_t x = queue[i];
    for (int64_t y : next_to[at(x)]) {
      if (depth[at(y)] >= 0) continue;
      depth[at(y)] = depth[at(x)] + 1;
      parent[at(y)] = x;
      queue.push_back(y);
    }
  }
  if (static_cast<int64_t>(queue.size()) != n) throw std::invalid_argument("oracle: not a tree");
  // Each event climbs at most the height from both ends.
  const int64_t height = depth[at(queue.back())];
  if (height > 0 && b + c > kOracleMostSteps / (2 * height)) {
    throw OracleTooLarge("oracle: too many steps");
  }

  struct Event {
    int64_t t;
    int64_t w;  // an update's raise value
    int64_t x;
    int64_t y;
    size_t ordinal;  // a query's place in the input, from 0
  };
  const auto reached = [](int64_t t) { return t >= kOracleFirstTime && t <= kOracleLastTime; };
  std::vector<Event> updates;
  for (int64_t i = 0; i < b; ++i) {
    const int64_t t = in.next();
    const int64_t w = in.next();
    const int64_t x = node();
    const int64_t y = node();
    if (reached(t)) updates.push_back({t, w, x, y, 0});
  }
  std::vector<Event> queries;
  for (int64_t j = 0; j < c; ++j) {
    const int64_t t = in.next();
    const int64_t x = node();
    const int64_t y = node();
    if (reached(t)) queries.push_back({t, 0, x, y, at(j)});
  }
  const auto by_time = [](const Event& l, const Event& r) { return l.t < r.t; };
  std::stable_sort(updates.begin(), updates.end(), by_time);
  std::stable_sort(queries.begin(), queries.end(), by_time);

  // Calls visit(child) for the lower node of every edge on the path x..y.
  const auto for_each_edge = [&](int64_t x, int64_t y, auto&& visit) {
    while (x != y) {
      if (depth[at(x)] < depth[at(y)]) std::swap(x, y);
      visit(x);
      x = parent[at(x)];
    }
  };

  std::vector<int64_t> mark(at(n) + 1, 0);
  std::vector<bool> yes(at(c), false);
  size_t applied = 0;
  for (const Event& q : queries) {
    for (; applied < updates.size() && updates[applied].t <= q.t; ++applied) {
      const Event& u = updates[applied];
      for_each_edge(u.x, u.y, [&](int64_t child) {
        mark[at(child)] = std::max(mark[at(child)], u.w);
      });
    }
    bool clear = true;
    for_each_edge(q.x, q.y, [&](int64_t child) { clear = clear && mark[at(child)] < q.t; });
    yes[q.ordinal] = clear;
  }

  std::string out;
  for (bool answer : yes) out += answer ? "YES\n" : "NO\n";
  return out;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_ORACLE_H_
