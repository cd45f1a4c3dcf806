// Parts of times solved apart: the largest raises of each part, combined part by part, and
// each part's queries answered from them, come to what solve() answers on the whole; so do
// they on a PartTree, laid out once, and on the engine's sweep from carried marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/part_marks.h"
#include "engine/size_gates.h"
#include "engine/tree.h"
#include "pathclear/pathclear.h"

namespace pathclear {
namespace {

// A random problem whose events crowd onto few times, so that cuts fall between events of
// one time and the next, and parts begin at times that hold queries.
struct Crowded {
  int32_t nodes = 1;
  std::vector<int32_t> edges;    // x y
  std::vector<int32_t> parents;  // per node, 0 for the root: the tree the edges make
  std::vector<int32_t> updates;  // t w x y
  std::vector<int32_t> queries;  // t x y
};

Crowded crowded_problem(std::mt19937& rng) {
  const auto draw = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
  };
  Crowded p;
  p.nodes = draw(1, 30);
  p.parents.assign(static_cast<size_t>(p.nodes) + 1, 0);
  for (int32_t v = 2; v <= p.nodes; ++v) {
    const int32_t parent = draw(1, v - 1);
    p.parents[static_cast<size_t>(v)] = parent;
    if (draw(0, 1) == 0) {
      p.edges.insert(p.edges.end(), {v, parent});
    } else {
      p.edges.insert(p.edges.end(), {parent, v});
    }
  }
  const int32_t last = draw(1, 12);  // times -1..last + 1, values -1..last + 4
  for (int i = draw(0, 30); i > 0; --i) {
    p.updates.insert(p.updates.end(), {draw(-1, last + 1), draw(-1, last + 4),
                                       draw(1, p.nodes), draw(1, p.nodes)});
  }
  for (int i = draw(0, 30); i > 0; --i) {
    p.queries.insert(p.queries.end(), {draw(-1, last + 1), draw(1, p.nodes), draw(1, p.nodes)});
  }
  return p;
}

// The events of `p` at times first..last, in input order, with each query's place among
// all of them.
struct Part {
  std::vector<int32_t> updates;
  std::vector<int32_t> queries;
  std::vector<size_t> query_places;
};

Part part_of(const Crowded& p, int32_t first, int32_t last) {
  Part part;
  for (size_t i = 0; i < p.updates.size(); i += 4) {
    if (p.updates[i] >= first && p.updates[i] <= last) {
      part.updates.insert(part.updates.end(), p.updates.begin() + static_cast<long>(i),
                          p.updates.begin() + static_cast<long>(i + 4));
    }
  }
  for (size_t j = 0; j < p.queries.size(); j += 3) {
    if (p.queries[j] >= first && p.queries[j] <= last) {
      part.queries.insert(part.queries.end(), p.queries.begin() + static_cast<long>(j),
                          p.queries.begin() + static_cast<long>(j + 3));
      part.query_places.push_back(j / 3);
    }
  }
  return part;
}

// The rows t w x y as the engine's updates, those that can block a query.
std::vector<Update> updates_of(const std::vector<int32_t>& rows) {
  std::vector<Update> updates;
  for (size_t i = 0; i < rows.size(); i += 4) {
    const int32_t* u = &rows[i];
    if (can_block(u[0], u[1])) updates.push_back({u[0], P{u[2], u[3], u[1]}});
  }
  return updates;
}

// Many problems, each cut at random times into up to eight parts (some empty, some of one
// time), solved part by part in order of time on 1 and 3 threads, with and without the
// records of --explain: every answer and every record is solve()'s on the whole problem,
// but for the update named behind a mark carried in from an earlier part, which is 0.
TEST(PartsOfTimes, AnswerAsTheWholeProblem) {
  std::mt19937 rng(20270104);
  int64_t carried_blocks = 0;  // "NO"s that only a carried mark gives
  for (int round = 0; round < 400; ++round) {
    const Crowded p = crowded_problem(rng);
    SCOPED_TRACE("round " + std::to_string(round));
    const int threads = round % 2 == 0 ? 1 : 3;
    const bool explain = round % 3 == 0;
    const Options options{.threads = threads, .explain = explain};
    const Problem whole(p.nodes, p.edges, p.updates, p.queries);
    const Result expected = solve(whole, options);
    // Cuts: the first times of the parts after the first.
    std::vector<int32_t> cuts;
    for (int c = std::uniform_int_distribution<int>(0, 7)(rng); c > 0; --c) {
      cuts.push_back(std::uniform_int_distribution<int32_t>(0, 14)(rng));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<int32_t> marks(p.edges.size() / 2, 0);
    std::vector<uint8_t> answers(p.queries.size() / 3, 2);
    for (size_t k = 0; k <= cuts.size(); ++k) {
      const int32_t first = k == 0 ? INT32_MIN : cuts[k - 1];
      const int32_t last = k == cuts.size() ? INT32_MAX : cuts[k] - 1;
      const Part part = part_of(p, first, last);
      const Problem problem(p.nodes, p.edges, part.updates, part.queries);
      const Result got = solve_part(problem, marks, options);
      ASSERT_EQ(got.answers.size(), part.query_places.size());
      ASSERT_EQ(got.records.size(), explain ? got.answers.size() : 0);
      const Result alone = solve(problem, Options{.threads = threads});
      for (size_t i = 0; i < part.query_places.size(); ++i) {
        const size_t place = part.query_places[i];
        answers[place] = got.answers[i];
        carried_blocks += got.answers[i] == 0 && alone.answers[i] != 0;
        if (!explain) continue;
        const Record& want = expected.records[place];
        const Record& have = got.records[i];
        EXPECT_EQ(have.reason, want.reason) << "query " << place + 1;
        EXPECT_EQ(have.x, want.x) << "query " << place + 1;
        EXPECT_EQ(have.y, want.y) << "query " << place + 1;
        EXPECT_EQ(have.mark, want.mark) << "query " << place + 1;
        if (have.update != 0) {
          // An update of the part, named by its place among the part's updates.
          const size_t at = (static_cast<size_t>(have.update) - 1) * 4;
          ASSERT_LT(at, part.updates.size());
          EXPECT_EQ(part.updates[at + 1], want.mark) << "query " << place + 1;
        } else if (want.reason == Record::Reason::kBlockedEdge) {
          // Carried in: the update whole solve() names lies before the part.
          EXPECT_LT(p.updates[(static_cast<size_t>(want.update) - 1) * 4], first)
              << "query " << place + 1;
        }
      }
      const std::vector<int32_t> raised = largest_raises(problem);
      ASSERT_EQ(raised.size(), marks.size());
      combine_raises(marks, raised);
    }
    ASSERT_EQ(answers, expected.answers);
  }
  // The carried marks must have mattered, or the test shows nothing.
  EXPECT_GT(carried_blocks, 100);
}

// The largest raise of each edge, against every update's path found by climbing parents:
// updates outside the times swept, or below their own time, count for nothing.
TEST(PartsOfTimes, LargestRaisesOfEachEdge) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const Crowded p = crowded_problem(rng);
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<int32_t> depth(p.parents.size(), 0);
    for (size_t v = 2; v < p.parents.size(); ++v) {
      depth[v] = depth[static_cast<size_t>(p.parents[v])] + 1;  // parents come first
    }
    std::vector<int32_t> expected_by_node(p.parents.size(), 0);  // the edge to the parent
    for (size_t i = 0; i < p.updates.size(); i += 4) {
      const int32_t t = p.updates[i];
      const int32_t w = p.updates[i + 1];
      if (t < 1 || t > 100000 || w < t) continue;
      int32_t x = p.updates[i + 2];
      int32_t y = p.updates[i + 3];
      while (x != y) {
        int32_t& deeper = depth[static_cast<size_t>(x)] >= depth[static_cast<size_t>(y)] ? x : y;
        int32_t& mark = expected_by_node[static_cast<size_t>(deeper)];
        mark = std::max(mark, w);
        deeper = p.parents[static_cast<size_t>(deeper)];
      }
    }
    std::vector<int32_t> expected;
    for (size_t e = 0; e < p.edges.size(); e += 2) {
      const int32_t a = p.edges[e];
      const int32_t b = p.edges[e + 1];
      expected.push_back(expected_by_node[static_cast<size_t>(
          p.parents[static_cast<size_t>(a)] == b ? a : b)]);
    }
    EXPECT_EQ(largest_raises(Problem(p.nodes, p.edges, p.updates, p.queries)), expected);
  }
}

// Faults of the call: marks of the wrong count, marks that cannot be combined, and the
// problem's own faults as solve() tells them.
TEST(PartsOfTimes, FaultsOfTheCall) {
  const Problem path(3, {1, 2, 2, 3}, {1, 5, 1, 3}, {2, 1, 3});
  const std::vector<int32_t> one_mark = {4};
  try {
    solve_part(path, one_mark);
    ADD_FAILURE() << "one mark for two edges was taken";
  } catch (const Error& e) {
    EXPECT_TRUE(e.rejected());
    EXPECT_EQ(std::string(e.what()),
              "1 marks were given for a tree of 2 edges: one mark per edge is needed");
  }
  std::vector<int32_t> two = {1, 2};
  EXPECT_THROW(combine_raises(two, one_mark), Error);
  const Problem cycle(3, {1, 2, 2, 1}, {}, {});
  try {
    largest_raises(cycle);
    ADD_FAILURE() << "a cycle was taken for a tree";
  } catch (const Error& e) {
    EXPECT_EQ(e.group(), Error::Group::kEdge);
    EXPECT_EQ(e.index(), 2);
  }
  const Problem stray(3, {1, 2, 2, 3}, {1, 5, 1, 4}, {});
  EXPECT_THROW(largest_raises(stray), Error);
  EXPECT_EQ(largest_raises(Problem()), std::vector<int32_t>{});
  // A mark carried onto the one edge of a query at its own time blocks it; one below it
  // does not.
  const Problem asked(2, {1, 2}, {}, {7, 2, 1});
  EXPECT_EQ(solve_part(asked, std::vector<int32_t>{7}).answers, std::vector<uint8_t>{0});
  EXPECT_EQ(solve_part(asked, std::vector<int32_t>{6}).answers, std::vector<uint8_t>{1});
}

// The parts of a problem cut at random times, each with its events and its first time.
struct Cut {
  std::vector<int32_t> firsts;  // the first time of each part; INT32_MIN for the first
  std::vector<Part> parts;
};

Cut cut_at_random(const Crowded& p, std::mt19937& rng) {
  std::vector<int32_t> cuts;
  for (int c = std::uniform_int_distribution<int>(0, 7)(rng); c > 0; --c) {
    cuts.push_back(std::uniform_int_distribution<int32_t>(0, 14)(rng));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  Cut cut;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const int32_t first = k == 0 ? INT32_MIN : cuts[k - 1];
    const int32_t last = k == cuts.size() ? INT32_MAX : cuts[k] - 1;
    cut.firsts.push_back(first);
    cut.parts.push_back(part_of(p, first, last));
  }
  return cut;
}

// One PartTree per problem, its parts solved in order of time on 1 and 3 threads: the
// answers are solve()'s on the whole problem, its largest raises those of largest_raises(),
// and with explain its records those of solve_part(), which it hands the call to.
TEST(PartsOfTimes, PartTreeAnswersAsTheWholeProblem) {
  std::mt19937 rng(20270217);
  int64_t carried_blocks = 0;  // "NO"s that only a carried mark gives
  for (int round = 0; round < 400; ++round) {
    const Crowded p = crowded_problem(rng);
    SCOPED_TRACE("round " + std::to_string(round));
    const Options options{.threads = round % 2 == 0 ? 1 : 3, .explain = round % 5 == 0};
    const Result expected = solve(Problem(p.nodes, p.edges, p.updates, p.queries), options);
    const PartTree tree(p.nodes, p.edges);
    ASSERT_EQ(tree.nodes(), p.nodes);
    ASSERT_TRUE(std::equal(tree.edges().begin(), tree.edges().end(), p.edges.begin(),
                           p.edges.end()));
    const Cut cut = cut_at_random(p, rng);
    std::vector<int32_t> marks(p.edges.size() / 2, 0);
    std::vector<uint8_t> answers(p.queries.size() / 3, 2);
    for (const Part& part : cut.parts) {
      const Result got = tree.solve_part(marks, part.updates, part.queries, options);
      ASSERT_EQ(got.answers.size(), part.query_places.size());
      const Problem problem(p.nodes, p.edges, part.updates, part.queries);
      if (options.explain) {
        const Result want = solve_part(problem, marks, options);
        ASSERT_EQ(got.records.size(), want.records.size());
        for (size_t i = 0; i < want.records.size(); ++i) {
          EXPECT_EQ(got.records[i].mark, want.records[i].mark) << "query " << i + 1;
          EXPECT_EQ(got.records[i].update, want.records[i].update) << "query " << i + 1;
        }
      }
      const Result alone = solve(problem, Options{.threads = 1});
      for (size_t i = 0; i < part.query_places.size(); ++i) {
        answers[part.query_places[i]] = got.answers[i];
        carried_blocks += got.answers[i] == 0 && alone.answers[i] != 0;
      }
      const std::vector<int32_t> raised = tree.largest_raises(part.updates);
      ASSERT_EQ(raised, largest_raises(problem));
      combine_raises(marks, raised);
    }
    ASSERT_EQ(answers, expected.answers);
  }
  EXPECT_GT(carried_blocks, 100);
}

// The engine's sweep from marks per position, the marks it leaves carried out passed on to
// the next part as they are, on 1, 2 and 3 threads, with the default gates and with every
// gate open (several parts of times within a part): solve()'s answers of the whole.
TEST(PartsOfTimes, SweepFromMarksCarriesThemOut) {
  std::mt19937 rng(31);
  for (int round = 0; round < 200; ++round) {
    const Crowded p = crowded_problem(rng);
    SCOPED_TRACE("round " + std::to_string(round));
    const Result expected = solve(Problem(p.nodes, p.edges, p.updates, p.queries));
    Table<Edge> edges(p.edges.size() / 2);
    for (size_t i = 0; i < edges.size(); ++i) edges[i] = {p.edges[2 * i], p.edges[2 * i + 1]};
    Tree tree(p.nodes, edges, Tree::Use::kWalksOnly);
    ASSERT_TRUE(tree.init());
    tree.mk_hld();
    tree.keep_walk_only();
    const Table<int32_t> heads = tree.chain_heads();
    const Cut cut = cut_at_random(p, rng);
    for (const SizeGates& gates : {SizeGates{}, kAllGatesOpen}) {
      for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Table<int32_t> marks(static_cast<size_t>(p.nodes), 0);
        std::vector<uint8_t> answers(p.queries.size() / 3, 2);
        for (const Part& part : cut.parts) {
          std::vector<Update> updates;
          for (size_t i = 0; i < part.updates.size(); i += 4) {
            const int32_t* u = &part.updates[i];
            if (can_block(u[0], u[1])) updates.push_back({u[0], P{u[2], u[3], u[1]}});
          }
          std::vector<Query> queries;
          for (size_t j = 0; j < part.queries.size(); j += 3) {
            queries.push_back({part.queries[j], part.queries[j + 1], part.queries[j + 2]});
          }
          const std::vector<uint8_t> got =
              sweep_from_marks(tree, heads, updates, queries, marks, threads, gates);
          ASSERT_EQ(got.size(), part.query_places.size());
          for (size_t i = 0; i < got.size(); ++i) answers[part.query_places[i]] = got[i];
        }
        EXPECT_EQ(answers, expected.answers);
      }
    }
  }
}

// Rows of `width` cut at random into up to four tables, some of them empty.
std::vector<std::span<const int32_t>> tables_of(const std::vector<int32_t>& rows, size_t width,
                                                std::mt19937& rng) {
  std::vector<size_t> ends = {0, rows.size() / width};
  for (int c = std::uniform_int_distribution<int>(0, 3)(rng); c > 0; --c) {
    ends.push_back(std::uniform_int_distribution<size_t>(0, rows.size() / width)(rng));
  }
  std::sort(ends.begin(), ends.end());
  std::vector<std::span<const int32_t>> tables;
  for (size_t k = 0; k + 1 < ends.size(); ++k) {
    tables.emplace_back(rows.data() + ends[k] * width, (ends[k + 1] - ends[k]) * width);
  }
  return tables;
}

// The engine's parts swept alone from rows in tables, every part's events at once, then met
// with the raises of the parts before them (a running maximum by position), on 1, 2 and 3
// threads, with the default gates (one store) and with every gate open (parts of times
// within a part): solve()'s answers of the whole, and each part's raises those
// largest_raises() finds.
TEST(PartsOfTimes, SweepAloneThenMeetMarks) {
  std::mt19937 rng(41);
  int64_t met = 0;  // "YES"s of a sweep alone that the marks carried in turned to "NO"
  for (int round = 0; round < 200; ++round) {
    const Crowded p = crowded_problem(rng);
    SCOPED_TRACE("round " + std::to_string(round));
    const Result expected = solve(Problem(p.nodes, p.edges, p.updates, p.queries));
    Table<Edge> edges(p.edges.size() / 2);
    for (size_t i = 0; i < edges.size(); ++i) edges[i] = {p.edges[2 * i], p.edges[2 * i + 1]};
    Tree tree(p.nodes, edges, Tree::Use::kWalksOnly);
    ASSERT_TRUE(tree.init());
    tree.mk_hld();
    const Table<int32_t> positions = edge_positions(tree, edges);
    tree.keep_walk_only();
    const Table<int32_t> heads = tree.chain_heads();
    const Cut cut = cut_at_random(p, rng);
    for (const SizeGates& gates : {SizeGates{}, kAllGatesOpen}) {
      for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<uint8_t> answers(p.queries.size() / 3, 2);
        Table<int32_t> marks(static_cast<size_t>(p.nodes), 0);
        for (const Part& part : cut.parts) {
          const auto u = tables_of(part.updates, 4, rng);
          const auto q = tables_of(part.queries, 3, rng);
          const std::optional<Filed> s = file_rows(u, 4, tree.hld, tree.size());
          const std::optional<Filed> f = file_rows(q, 3, tree.hld, tree.size());
          ASSERT_TRUE(s && f);
          Table<int32_t> raised;
          std::vector<uint8_t> got =
              sweep_alone(tree, heads, *s, *f, part.query_places.size(), raised, threads, gates);
          ASSERT_EQ(got.size(), part.query_places.size());
          ASSERT_EQ(raised.size(), marks.size());
          std::vector<int32_t> by_edge;
          for (const int32_t at : positions) by_edge.push_back(raised[static_cast<size_t>(at) - 1]);
          EXPECT_EQ(by_edge, largest_raises(tree, positions,
                                            updates_of(part.updates)));
          const std::vector<uint8_t> alone = got;
          const std::optional<Filed> yes = file_rows(q, 3, tree.hld, tree.size(), alone.data());
          ASSERT_TRUE(yes);
          meet_marks(tree, heads, *yes, marks, got, gates);
          for (size_t i = 0; i < got.size(); ++i) {
            answers[part.query_places[i]] = got[i];
            met += alone[i] != 0 && got[i] == 0;
          }
          for (size_t at = 0; at < marks.size(); ++at) marks[at] = std::max(marks[at], raised[at]);
        }
        EXPECT_EQ(answers, expected.answers);
      }
    }
  }
  EXPECT_GT(met, 100);
}

// A node outside 1..n, in any table, leaves the rows unfiled; so does a query's node when
// the query is not one `only` keeps.
TEST(PartsOfTimes, FileRowsRefusesNodesOutOfRange) {
  const Table<Edge> edges = {{1, 2}, {2, 3}};
  Tree tree(3, edges, Tree::Use::kWalksOnly);
  ASSERT_TRUE(tree.init());
  tree.mk_hld();
  const std::vector<int32_t> good = {1, 5, 1, 3, 2, 9, 3, 2};
  const std::vector<int32_t> bad = {4, 6, 2, 4};
  const std::vector<std::span<const int32_t>> tables = {good, bad};
  EXPECT_FALSE(file_rows(tables, 4, tree.hld, 3));
  const std::optional<Filed> both = file_rows({tables.data(), 1}, 4, tree.hld, 3);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->events.size(), 2u);
  EXPECT_EQ(both->times, (Table<int32_t>{1, 2}));
  const std::vector<int32_t> queries = {3, 1, 3, 4, 0, 2};
  const std::vector<uint8_t> only = {1, 0};
  const std::vector<std::span<const int32_t>> asked = {queries};
  EXPECT_FALSE(file_rows(asked, 3, tree.hld, 3, only.data()));
}

// A PartTree's parts swept alone from rows in tables, then met with the marks of the parts
// before, on 1 and 3 threads: solve_part()'s answers from marks of 0, then from the marks,
// and largest_raises()'s raises.
TEST(PartsOfTimes, PartTreeSweepAloneAsSolvePart) {
  std::mt19937 rng(43);
  for (int round = 0; round < 300; ++round) {
    const Crowded p = crowded_problem(rng);
    SCOPED_TRACE("round " + std::to_string(round));
    const int threads = round % 2 == 0 ? 1 : 3;
    const PartTree tree(p.nodes, p.edges);
    const Cut cut = cut_at_random(p, rng);
    std::vector<int32_t> marks(p.edges.size() / 2, 0);
    const std::vector<int32_t> none(marks.size(), 0);
    for (const Part& part : cut.parts) {
      const auto u = tables_of(part.updates, 4, rng);
      const auto q = tables_of(part.queries, 3, rng);
      const PartTree::Alone alone = tree.sweep_alone(u, q, threads);
      EXPECT_EQ(alone.answers, tree.solve_part(none, part.updates, part.queries).answers);
      EXPECT_EQ(alone.raises, tree.largest_raises(part.updates));
      EXPECT_EQ(tree.meet_marks(marks, q, alone.answers),
                tree.solve_part(marks, part.updates, part.queries).answers);
      combine_raises(marks, alone.raises);
    }
  }
}

// sweep_alone() and meet_marks() refuse what solve_part() refuses, in its words, the rows
// numbered over the tables; and tables of parts of rows, and answers of another count.
TEST(PartsOfTimes, SweepAloneAndMeetMarksFaults) {
  const std::vector<int32_t> path = {1, 2, 2, 3};
  const PartTree tree(3, path);
  const auto fault_of = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const Error& e) {
      return std::string(e.what()) + " | " + std::to_string(static_cast<int>(e.group())) +
             " " + std::to_string(e.index()) + (e.rejected() ? " rejected" : "");
    }
    return "no fault";
  };
  const std::vector<int32_t> u1 = {1, 5, 1, 3, 2, 6, 2, 3};
  const std::vector<int32_t> u2 = {3, 7, 1, 2, 4, 8, 1, 4};  // update 4 has node 4
  const std::vector<int32_t> q1 = {2, 1, 3};
  const std::vector<int32_t> q2 = {5, 3, 2, 6, 0, 1};        // query 3 has node 0
  const std::vector<int32_t> marks = {0, 9};
  using Tables = std::vector<std::span<const int32_t>>;
  const std::vector<int32_t> u = {1, 5, 1, 3, 2, 6, 2, 3, 3, 7, 1, 2, 4, 8, 1, 4};
  const std::vector<int32_t> q = {2, 1, 3, 5, 3, 2, 6, 0, 1};
  const std::vector<int32_t> valid_u(u.begin(), u.end() - 4);
  const std::vector<int32_t> valid_q(q.begin(), q.end() - 3);
  const std::string update_fault = fault_of([&] { tree.solve_part(marks, u, q); });
  EXPECT_NE(update_fault.find("update 4"), std::string::npos) << update_fault;
  EXPECT_EQ(fault_of([&] { tree.sweep_alone(Tables{u1, u2}, Tables{q1, q2}); }), update_fault);
  const std::string query_fault = fault_of([&] { tree.solve_part(marks, valid_u, q); });
  EXPECT_NE(query_fault.find("query 3"), std::string::npos) << query_fault;
  EXPECT_EQ(fault_of([&] { tree.sweep_alone(Tables{valid_u}, Tables{q1, q2}); }), query_fault);
  // The faulty query is one the sweep alone leaves "NO": its node is still checked.
  EXPECT_EQ(fault_of([&] {
              tree.meet_marks(marks, Tables{q1, q2}, std::vector<uint8_t>{1, 1, 0});
            }),
            query_fault);
  EXPECT_EQ(fault_of([&] { tree.meet_marks({}, Tables{valid_q}, std::vector<uint8_t>{1, 1}); }),
            fault_of([&] { tree.solve_part({}, valid_u, valid_q); }));
  EXPECT_EQ(fault_of([&] { tree.sweep_alone(Tables{valid_u}, Tables{q1, q2}, 65); }),
            fault_of([&] { tree.solve_part(marks, valid_u, valid_q, {.threads = 65}); }));
  const std::vector<int32_t> half = {1, 5};
  EXPECT_EQ(fault_of([&] { tree.sweep_alone(Tables{u1, half}, Tables{}); }),
            "table 2 of the updates holds 2 integers, which is no whole number of rows of 4 "
            "| 0 0 rejected");
  EXPECT_EQ(fault_of([&] { tree.meet_marks(marks, Tables{valid_q}, std::vector<uint8_t>{1}); }),
            "1 answers were given for 2 queries: one answer per query is needed | 0 0 rejected");
  // Met: both queries (time 2, path 1-3; time 5, path 3-2) meet the mark 9 carried onto
  // edge 2-3; a mark of 2 blocks the first, at its own time, but not the second.
  const PartTree::Alone alone = tree.sweep_alone(Tables{}, Tables{valid_q});
  EXPECT_EQ(alone.answers, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(alone.raises, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(tree.meet_marks(marks, Tables{valid_q}, alone.answers), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(tree.meet_marks(std::vector<int32_t>{0, 2}, Tables{valid_q}, alone.answers),
            (std::vector<uint8_t>{0, 1}));
}

// One PartTree called from four threads at once, each on parts of its own: every call
// answers as on one thread alone.
TEST(PartsOfTimes, PartTreeSharedByThreads) {
  std::mt19937 rng(5);
  Crowded p;
  do {
    p = crowded_problem(rng);
  } while (p.nodes < 20 || p.queries.size() < 60);
  const PartTree tree(p.nodes, p.edges);
  const Cut cut = cut_at_random(p, rng);
  std::vector<std::vector<int32_t>> marks(cut.parts.size(),
                                          std::vector<int32_t>(p.edges.size() / 2, 0));
  for (size_t k = 1; k < cut.parts.size(); ++k) {
    marks[k] = marks[k - 1];
    combine_raises(marks[k], tree.largest_raises(cut.parts[k - 1].updates));
  }
  const auto answers_of = [&](size_t k, int threads) {
    return tree.solve_part(marks[k], cut.parts[k].updates, cut.parts[k].queries,
                           {.threads = threads}).answers;
  };
  std::vector<std::vector<uint8_t>> alone;
  for (size_t k = 0; k < cut.parts.size(); ++k) alone.push_back(answers_of(k, 1));
  std::vector<std::vector<std::vector<uint8_t>>> got(4);
  {
    std::vector<std::jthread> callers;
    for (size_t c = 0; c < got.size(); ++c) {
      callers.emplace_back([&, c] {
        for (int round = 0; round < 50; ++round) {
          for (size_t k = 0; k < cut.parts.size(); ++k) {
            got[c].push_back(answers_of(k, static_cast<int>(c % 2) + 1));
          }
        }
      });
    }
  }
  for (size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), 50 * cut.parts.size());
    for (size_t i = 0; i < got[c].size(); ++i) EXPECT_EQ(got[c][i], alone[i % alone.size()]);
  }
}

// A PartTree refuses what solve() refuses of the tree, and its calls what largest_raises()
// and solve_part() refuse of a part, with the same words, group and number.
TEST(PartsOfTimes, PartTreeFaultsAsTheFunctions) {
  const std::vector<int32_t> path = {1, 2, 2, 3};
  const std::vector<int32_t> no_marks;
  const std::vector<int32_t> two_marks = {0, 0};
  struct Case {
    const char* name;
    int32_t nodes;
    std::vector<int32_t> edges;
    std::vector<int32_t> updates;
    std::vector<int32_t> queries;
    const std::vector<int32_t>* marks;  // null: the fault is the tree's
  };
  const std::vector<Case> cases = {
      {"cycle", 3, {1, 2, 2, 1}, {}, {}, nullptr},
      {"edge node out of range", 3, {1, 2, 2, 4}, {}, {}, nullptr},
      {"too few edges", 3, {1, 2}, {}, {}, nullptr},
      {"negative node count", -2, {}, {}, {}, nullptr},
      {"update node out of range", 3, path, {1, 5, 1, 4}, {}, &two_marks},
      {"half an update", 3, path, {1, 5, 1}, {}, &two_marks},
      {"query node out of range", 3, path, {1, 5, 1, 3}, {2, 0, 3}, &two_marks},
      {"marks of the wrong count", 3, path, {1, 5, 1, 3}, {2, 1, 3}, &no_marks},
      {"marks counted before an update's fault", 3, path, {1, 5, 1, 9}, {}, &no_marks},
  };
  const auto fault_of = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const Error& e) {
      return std::string(e.what()) + " | " + std::to_string(static_cast<int>(e.group())) +
             " " + std::to_string(e.index()) + (e.rejected() ? " rejected" : "");
    }
    return "no fault";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Problem problem(c.nodes, c.edges, c.updates, c.queries);
    if (c.marks == nullptr) {
      const std::string want = fault_of([&] { solve(problem); });
      ASSERT_NE(want, "no fault");
      EXPECT_EQ(fault_of([&] { PartTree(c.nodes, c.edges); }), want);
      continue;
    }
    const PartTree tree(c.nodes, c.edges);
    const std::string want = fault_of([&] { solve_part(problem, *c.marks); });
    ASSERT_NE(want, "no fault");
    EXPECT_EQ(fault_of([&] { tree.solve_part(*c.marks, c.updates, c.queries); }), want);
    if (c.queries.empty() && c.marks != &no_marks) {
      EXPECT_EQ(fault_of([&] { tree.largest_raises(c.updates); }),
                fault_of([&] { largest_raises(problem); }));
    }
  }
  const PartTree tree(3, path);
  EXPECT_EQ(fault_of([&] { tree.solve_part(two_marks, {}, {}, {.threads = kMostThreads + 1}); }),
            fault_of([&] { solve_part(Problem(3, path, {}, {}), two_marks,
                                      {.threads = kMostThreads + 1}); }));
  // A single node: no edges, no marks, and every query of a path to itself "YES".
  const PartTree one(1, {});
  EXPECT_EQ(one.largest_raises(std::vector<int32_t>{1, 5, 1, 1}), std::vector<int32_t>{});
  EXPECT_EQ(one.solve_part({}, {}, std::vector<int32_t>{3, 1, 1}).answers,
            std::vector<uint8_t>{1});
}

}  // namespace
}  // namespace pathclear
