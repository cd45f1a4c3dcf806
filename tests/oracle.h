// The answers to an input worked out the slow, obvious way, to hold the program to.
//
// The tree is rooted at node 1 with parent pointers (oracle_problem.h); each node keeps the
// mark of the edge to its parent. Every update and query climbs from both ends to their
// common ancestor, one edge at a time, so each event costs time proportional to the tree's
// height. Events are taken in time order, the updates of a time before its queries and
// input order otherwise; events at times the sweep never reaches are dropped (a dropped
// query answers "NO").
//
// Takes every input the program accepts, as long as walking each event's path one edge at a
// time stays within kOracleMostSteps; a larger one throws OracleTooLarge. Anything the
// program would reject throws std::invalid_argument (of which OracleTooLarge is a kind).
#ifndef PATHCLEAR_TESTS_ORACLE_H_
#define PATHCLEAR_TESTS_ORACLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "oracle_problem.h"

namespace pathclear::test {

// The most edge steps the oracle takes on one input: events times the tree's height, twice.
inline constexpr int64_t kOracleMostSteps = int64_t{1} << 26;

// Thrown for a well-formed input whose events would take more than kOracleMostSteps steps.
class OracleTooLarge : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The program's expected standard output for `input`. Requires a small, well-formed input;
// throws std::invalid_argument on anything else.
inline std::string oracle_answers(std::string_view input) {
  const auto at = [](int64_t i) { return static_cast<size_t>(i); };
  const OracleProblem problem = read_oracle_problem(input);
  const std::vector<int64_t>& parent = problem.parent;
  const std::vector<int64_t>& depth = problem.depth;
  // Each event climbs at most the height from both ends.
  const int64_t height = *std::max_element(depth.begin() + 1, depth.end());
  const auto events = static_cast<int64_t>(problem.updates.size() + problem.queries.size());
  if (height > 0 && events > kOracleMostSteps / (2 * height)) {
    throw OracleTooLarge("oracle: too many steps");
  }
  const std::vector<OracleEvent> updates = in_sweep_order(problem.updates);
  const std::vector<OracleEvent> queries = in_sweep_order(problem.queries);

  // Calls visit(child) for the lower node of every edge on the path x..y.
  const auto for_each_edge = [&](int64_t x, int64_t y, auto&& visit) {
    while (x != y) {
      if (depth[at(x)] < depth[at(y)]) std::swap(x, y);
      visit(x);
      x = parent[at(x)];
    }
  };

  std::vector<int64_t> mark(at(problem.nodes) + 1, 0);
  std::vector<bool> yes(problem.queries.size(), false);
  size_t applied = 0;
  for (const OracleEvent& q : queries) {
    for (; applied < updates.size() && updates[applied].t <= q.t; ++applied) {
      const OracleEvent& u = updates[applied];
      for_each_edge(u.x, u.y, [&](int64_t child) {
        mark[at(child)] = std::max(mark[at(child)], u.w);
      });
    }
    bool clear = true;
    for_each_edge(q.x, q.y, [&](int64_t child) { clear = clear && mark[at(child)] < q.t; });
    yes[at(q.ordinal - 1)] = clear;
  }

  std::string out;
  for (bool answer : yes) out += answer ? "YES\n" : "NO\n";
  return out;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_ORACLE_H_
