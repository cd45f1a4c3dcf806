// The lines --explain prints for an input, worked out the slow, obvious way, to hold the
// program to.
//
// The tree is rooted at node 1 with parent pointers and depths; each node keeps the mark of
// the edge to its parent and the update that gave it that mark. Events are taken in time
// order, the updates of a time before its queries and input order otherwise, and events at
// times the sweep never reaches are dropped. An update goes over every edge of its path:
// a larger value takes the edge over, an equal one leaves it to the update applied before.
// A query walks its path edge by edge, from its first node up to the common ancestor and
// down to its second node, and stops at the first edge whose mark is at least its time.
//
// Meant for small, well-formed inputs only: it throws std::invalid_argument on anything else.
#ifndef PATHCLEAR_TESTS_EXPLAIN_ORACLE_H_
#define PATHCLEAR_TESTS_EXPLAIN_ORACLE_H_

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pathclear::test {

// Reads whitespace-separated decimal integers from a text, and knows the line each starts on.
class LineNumberReader {
 public:
  explicit LineNumberReader(std::string_view text) : text_(text) {}

  // The next integer; line() is then the line it starts on, counted from 1.
  int64_t next() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
    last_line_ = line_;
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

 private:
  static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }

  std::string_view text_;
  size_t pos_ = 0;
  int64_t line_ = 1;
  int64_t last_line_ = 1;
};

// What the oracle found: the program's expected standard output, and how often the cases
// that the explaining has rules for came up.
struct Explained {
  std::string out;           // the expected standard output of --explain
  int64_t blocked = 0;       // "NO" lines that name an edge
  int64_t tied = 0;          // of those, edges that two or more updates gave the same mark
  int64_t second_side = 0;   // of those, edges on the second node's side of the ancestor
  int64_t outside = 0;       // "NO" lines for a time outside the sweep
};

inline Explained oracle_explained(std::string_view input) {
  const auto at = [](int64_t i) { return static_cast<size_t>(i); };
  LineNumberReader in(input);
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

  struct Event {
    int64_t t;
    int64_t w;        // an update's raise value
    int64_t x;
    int64_t y;
    int64_t ordinal;  // place among the updates, or among the queries, from 1
    int64_t line;     // an update's line
  };
  std::vector<Event> updates;
  for (int64_t i = 1; i <= b; ++i) {
    const int64_t t = in.next();
    const int64_t line = in.line();
    const int64_t w = in.next();
    const int64_t x = node();
    const int64_t y = node();
    updates.push_back({t, w, x, y, i, line});
  }
  std::vector<Event> queries;
  for (int64_t j = 1; j <= c; ++j) {
    const int64_t t = in.next();
    const int64_t x = node();
    const int64_t y = node();
    queries.push_back({t, 0, x, y, j, 0});
  }
  const auto reached = [](int64_t t) { return t >= 1 && t <= 100000; };
  std::vector<Event> by_time_updates;
  for (const Event& u : updates) {
    if (reached(u.t)) by_time_updates.push_back(u);
  }
  std::vector<Event> by_time_queries;
  for (const Event& q : queries) {
    if (reached(q.t)) by_time_queries.push_back(q);
  }
  const auto by_time = [](const Event& l, const Event& r) { return l.t < r.t; };
  std::stable_sort(by_time_updates.begin(), by_time_updates.end(), by_time);
  std::stable_sort(by_time_queries.begin(), by_time_queries.end(), by_time);

  // The edges of the path x..y in the path's order, each as (its end nearer x, its other
  // end, the lower node of the two, which keeps the edge), and how many are on x's side.
  struct PathEdge {
    int64_t near;
    int64_t far;
    int64_t lower;
  };
  const auto path_edges = [&](int64_t x, int64_t y, size_t& first_side) {
    std::vector<PathEdge> from_x;
    std::vector<PathEdge> from_y;
    while (x != y) {
      if (depth[at(x)] >= depth[at(y)]) {
        from_x.push_back({x, parent[at(x)], x});
        x = parent[at(x)];
      } else {
        from_y.push_back({parent[at(y)], y, y});
        y = parent[at(y)];
      }
    }
    first_side = from_x.size();
    from_x.insert(from_x.end(), from_y.rbegin(), from_y.rend());
    return from_x;
  };

  std::vector<int64_t> mark(at(n) + 1, 0);
  std::vector<const Event*> by(at(n) + 1, nullptr);  // the update that gave the mark
  std::vector<int64_t> givers(at(n) + 1, 0);          // updates that gave it that mark
  std::vector<std::string> lines(at(c));
  Explained result;
  size_t applied = 0;
  for (const Event& q : by_time_queries) {
    for (; applied < by_time_updates.size() && by_time_updates[applied].t <= q.t; ++applied) {
      const Event& u = by_time_updates[applied];
      size_t ignored = 0;
      for (const PathEdge& e : path_edges(u.x, u.y, ignored)) {
        if (u.w > mark[at(e.lower)]) {
          mark[at(e.lower)] = u.w;
          by[at(e.lower)] = &u;
          givers[at(e.lower)] = 1;
        } else if (u.w == mark[at(e.lower)] && by[at(e.lower)] != nullptr) {
          ++givers[at(e.lower)];
        }
      }
    }
    std::string& line = lines[at(q.ordinal - 1)];
    line = "YES";
    size_t first_side = 0;
    const std::vector<PathEdge> edges = path_edges(q.x, q.y, first_side);
    for (size_t k = 0; k < edges.size(); ++k) {
      const PathEdge& e = edges[k];
      if (mark[at(e.lower)] < q.t) continue;
      const Event& u = *by[at(e.lower)];
      line = "NO: edge " + std::to_string(e.near) + "-" + std::to_string(e.far) + " has mark " +
             std::to_string(mark[at(e.lower)]) + " from update " + std::to_string(u.ordinal) +
             " (line " + std::to_string(u.line) + ")";
      ++result.blocked;
      if (givers[at(e.lower)] > 1) ++result.tied;
      if (k >= first_side) ++result.second_side;
      break;
    }
  }
  for (const Event& q : queries) {
    if (reached(q.t)) continue;
    lines[at(q.ordinal - 1)] = "NO: time " + std::to_string(q.t) + " is outside 1..100000";
    ++result.outside;
  }
  for (const std::string& line : lines) result.out += line + "\n";
  return result;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_EXPLAIN_ORACLE_H_
