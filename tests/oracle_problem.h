// An input read the slow, obvious way for the brute-force oracles: the tree rooted at node 1
// with parents and depths, and every update and query with its place and line.
//
// Meant for small, well-formed inputs only: it throws std::invalid_argument on anything else.
#ifndef PATHCLEAR_TESTS_ORACLE_PROBLEM_H_
#define PATHCLEAR_TESTS_ORACLE_PROBLEM_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace pathclear::test {

inline constexpr int64_t kOracleFirstTime = 1;       // the first time the sweep reaches
inline constexpr int64_t kOracleLastTime = 100000;   // the last time the sweep reaches

// Whether the sweep reaches time `t`; events at other times are never taken.
inline bool oracle_reached(int64_t t) { return t >= kOracleFirstTime && t <= kOracleLastTime; }

// Reads whitespace-separated decimal integers from a text, and knows the line each starts on.
class LineNumberReader {
 public:
  // A reader at the start of `text`, which must outlive it.
  explicit LineNumberReader(std::string_view text) : text_(text) {}

  // The next integer; line() is then the line it starts on, counted from 1. Throws
  // std::invalid_argument when no integer follows or it is too long for these inputs.
  int64_t next() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) {
      if (text_[pos_] == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
      ++pos_;
    }
    last_line_ = line_;
    last_column_ = static_cast<int64_t>(pos_ - line_start_) + 1;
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

  int64_t line() const { return last_line_; }  // where the last integer starts
  int64_t column() const { return last_column_; }  // its byte in that line, from 1

 private:
  // The whitespace that may separate integers.
  static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  std::string_view text_;  // the whole text
  size_t pos_ = 0;         // where reading goes on
  int64_t line_ = 1;       // the line at pos_
  int64_t last_line_ = 1;  // the line the last integer starts on
  size_t line_start_ = 0;  // where the line at pos_ starts
  int64_t last_column_ = 1;  // the column the last integer starts at
};

// An update `t w x y` or a query `t x y` of the input.
struct OracleEvent {
  int64_t t;        // its time
  int64_t w;        // an update's raise value; 0 for a query
  int64_t x;        // the first node of its path
  int64_t y;        // the second node of its path
  int64_t ordinal;  // its place among the updates, or among the queries, from 1
  int64_t line;     // the line its time is on, from 1
  int64_t column;   // the byte of that line its time starts at, from 1
};

// An input as the oracles see it.
struct OracleProblem {
  int64_t nodes = 1;                 // the tree's nodes are 1..nodes; a count of 0 makes one
  std::vector<int64_t> parent;       // per node, the next node towards node 1; 0 for node 1
  std::vector<int64_t> depth;        // per node, its edges from node 1 (index 0 unused)
  std::vector<OracleEvent> updates;  // every update, in input order
  std::vector<OracleEvent> queries;  // every query, in input order
};

// Reads `input`, roots its tree at node 1 and lists its events. Requires a well-formed
// input: throws std::invalid_argument on a negative count, a missing or over-long number, a
// node out of range or edges that are not a tree. Afterwards parent and depth have
// nodes + 1 entries and each event's ordinal is its place, from 1.
inline OracleProblem read_oracle_problem(std::string_view input) {
  const auto at = [](int64_t i) { return static_cast<size_t>(i); };
  LineNumberReader in(input);
  const int64_t a = in.next();
  const int64_t b = in.next();
  const int64_t c = in.next();
  if (a < 0 || b < 0 || c < 0) throw std::invalid_argument("oracle: negative count");
  OracleProblem problem;
  problem.nodes = std::max<int64_t>(a, 1);
  const int64_t n = problem.nodes;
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

  // Breadth-first from the root: parents and depths. A node never reached, or too few
  // reached for n - 1 edges, means the edges are no tree.
  problem.parent.assign(at(n) + 1, 0);
  problem.depth.assign(at(n) + 1, -1);
  std::vector<int64_t> queue = {1};
  problem.depth[1] = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    const int64_t x = queue[i];
    for (int64_t y : next_to[at(x)]) {
      if (problem.depth[at(y)] >= 0) continue;
      problem.depth[at(y)] = problem.depth[at(x)] + 1;
      problem.parent[at(y)] = x;
      queue.push_back(y);
    }
  }
  if (static_cast<int64_t>(queue.size()) != n) throw std::invalid_argument("oracle: not a tree");

  for (int64_t i = 1; i <= b; ++i) {
    const int64_t t = in.next();
    const int64_t line = in.line();
    const int64_t column = in.column();
    const int64_t w = in.next();
    const int64_t x = node();
    const int64_t y = node();
    problem.updates.push_back({t, w, x, y, i, line, column});
  }
  for (int64_t j = 1; j <= c; ++j) {
    const int64_t t = in.next();
    const int64_t line = in.line();
    const int64_t column = in.column();
    const int64_t x = node();
    const int64_t y = node();
    problem.queries.push_back({t, 0, x, y, j, line, column});
  }
  return problem;
}

// The events of `events` that the sweep reaches, in the order it takes them: by time, and
// in the order of `events` within a time. Requires nothing; `events` is left as it is.
inline std::vector<OracleEvent> in_sweep_order(const std::vector<OracleEvent>& events) {
  std::vector<OracleEvent> taken;
  for (const OracleEvent& e : events) {
    if (oracle_reached(e.t)) taken.push_back(e);
  }
  const auto by_time = [](const OracleEvent& l, const OracleEvent& r) { return l.t < r.t; };
  std::stable_sort(taken.begin(), taken.end(), by_time);
  return taken;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_ORACLE_PROBLEM_H_
