// The lines --explain prints for an input, worked out the slow, obvious way, to hold the
// program to.
//
// The tree is rooted at node 1 with parent pointers and depths (oracle_problem.h); each
// node keeps the mark of the edge to its parent and the update that gave it that mark.
// Events are taken in time order, the updates of a time before its queries and input order
// otherwise, and events at times the sweep never reaches are dropped. An update goes over
// every edge of its path: a larger value takes the edge over, an equal one leaves it to the
// update applied before. A query walks its path edge by edge, from its first node up to the
// common ancestor and down to its second node, and stops at the first edge whose mark is at
// least its time.
//
// Meant for small, well-formed inputs only: it throws std::invalid_argument on anything else.
#ifndef PATHCLEAR_TESTS_EXPLAIN_ORACLE_H_
#define PATHCLEAR_TESTS_EXPLAIN_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oracle_problem.h"

namespace pathclear::test {

// Why the oracle answers a query as it does, field by field.
struct OracleRecord {
  std::string reason;  // "" for YES, "blocked-edge" or "time-outside"
  int64_t x = 0;       // the blocking edge's end nearer the query's first node
  int64_t y = 0;       // its other end
  int64_t mark = 0;    // its mark
  int64_t update = 0;  // the ordinal of the update that gave the mark
  int64_t line = 0;    // where that update's time is
  int64_t column = 0;
  int64_t time = 0;    // time-outside: the query's time
};

// What the oracle found: the program's expected standard output, the record of each query,
// and how often the cases that the explaining has rules for came up.
struct Explained {
  std::string out;                    // the expected standard output of --explain
  std::vector<OracleRecord> records;  // per query, in input order
  int64_t blocked = 0;       // "NO" lines that name an edge
  int64_t tied = 0;          // of those, edges that two or more updates gave the same mark
  int64_t second_side = 0;   // of those, edges on the second node's side of the ancestor
  int64_t outside = 0;       // "NO" lines for a time outside the sweep
};

// The expected output of --explain for `input`, and the tally of its cases. Requires a
// small, well-formed input; throws std::invalid_argument on anything else.
inline Explained oracle_explained(std::string_view input) {
  const auto at = [](int64_t i) { return static_cast<size_t>(i); };
  const OracleProblem problem = read_oracle_problem(input);
  const std::vector<int64_t>& parent = problem.parent;
  const std::vector<int64_t>& depth = problem.depth;
  const std::vector<OracleEvent> by_time_updates = in_sweep_order(problem.updates);
  const std::vector<OracleEvent> by_time_queries = in_sweep_order(problem.queries);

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

  const size_t slots = at(problem.nodes) + 1;
  std::vector<int64_t> mark(slots, 0);
  std::vector<const OracleEvent*> by(slots, nullptr);  // the update that gave the mark
  std::vector<int64_t> givers(slots, 0);               // updates that gave it that mark
  std::vector<std::string> lines(problem.queries.size());
  Explained result;
  result.records.resize(problem.queries.size());
  size_t applied = 0;
  for (const OracleEvent& q : by_time_queries) {
    for (; applied < by_time_updates.size() && by_time_updates[applied].t <= q.t; ++applied) {
      const OracleEvent& u = by_time_updates[applied];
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
      const OracleEvent& u = *by[at(e.lower)];
      line = "NO: edge " + std::to_string(e.near) + "-" + std::to_string(e.far) + " has mark " +
             std::to_string(mark[at(e.lower)]) + " from update " + std::to_string(u.ordinal) +
             " (line " + std::to_string(u.line) + ")";
      result.records[at(q.ordinal - 1)] = {"blocked-edge", e.near,    e.far, mark[at(e.lower)],
                                           u.ordinal,      u.line,    u.column};
      ++result.blocked;
      if (givers[at(e.lower)] > 1) ++result.tied;
      if (k >= first_side) ++result.second_side;
      break;
    }
  }
  for (const OracleEvent& q : problem.queries) {
    if (oracle_reached(q.t)) continue;
    lines[at(q.ordinal - 1)] = "NO: time " + std::to_string(q.t) + " is outside 1..100000";
    result.records[at(q.ordinal - 1)] = {.reason = "time-outside", .time = q.t};
    ++result.outside;
  }
  for (const std::string& line : lines) result.out += line + "\n";
  return result;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_EXPLAIN_ORACLE_H_
