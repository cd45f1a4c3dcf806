// Filing by time, the visits of the sweep, the plan of its parts and the sweep in parts, held
// to plain versions worked out by brute force.
#include "sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace pathclear {
namespace {

using Rng = std::mt19937_64;

int32_t uniform(Rng& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// Times near the sweep's ends and outside it, and a few in between; repeats weigh a time up.
const std::vector<int32_t> kTimes = {std::numeric_limits<int32_t>::min(),
                                     -1,
                                     0,
                                     1,
                                     1,
                                     2,
                                     3,
                                     3,
                                     4,
                                     5,
                                     6,
                                     7,
                                     8,
                                     64,
                                     65,
                                     4096,
                                     kLastTime - 1,
                                     kLastTime,
                                     kLastTime + 1,
                                     std::numeric_limits<int32_t>::max()};
const std::vector<int32_t> kValues = {
    -5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 65, 4097, kLastTime, std::numeric_limits<int32_t>::max()};

int32_t draw(Rng& rng, const std::vector<int32_t>& from) {
  return from[static_cast<size_t>(uniform(rng, 0, static_cast<int32_t>(from.size()) - 1))];
}

// Updates and queries between nodes 1..n at random times.
struct RandomEvents {
  std::vector<Update> updates;
  std::vector<Query> queries;
};

RandomEvents random_events(Rng& rng, int32_t n, int32_t most) {
  RandomEvents e;
  for (int32_t i = uniform(rng, 0, most); i > 0; --i) {
    e.updates.push_back(
        {draw(rng, kTimes), P{uniform(rng, 1, n), uniform(rng, 1, n), draw(rng, kValues)}});
  }
  for (int32_t i = uniform(rng, 0, most); i > 0; --i) {
    e.queries.push_back({draw(rng, kTimes), uniform(rng, 1, n), uniform(rng, 1, n)});
  }
  return e;
}

// A position table that leaves node ids as they are.
std::vector<int32_t> same_places(int32_t n) {
  std::vector<int32_t> position(static_cast<size_t>(n) + 1);
  std::iota(position.begin(), position.end(), 0);
  return position;
}

bool same(const P& a, const P& b) { return a.fr == b.fr && a.to == b.to && a.val == b.val; }

// Filing keeps exactly the events of the sweep's times, by time and in input order within a
// time, and lists each time that holds one with where its events begin.
TEST(FileByTime, MatchesAStableSortByTime) {
  Rng rng(7);
  for (int round = 0; round < 200; ++round) {
    const RandomEvents e = random_events(rng, 9, 40);
    const std::vector<int32_t> position = same_places(9);
    for (const bool of_updates : {true, false}) {
      SCOPED_TRACE(std::string(of_updates ? "updates" : "queries") + ", round " +
                   std::to_string(round));
      // The plain version: (time, event) of the sweep's times, stably sorted by time.
      std::vector<std::pair<int32_t, P>> plain;
      const size_t count = of_updates ? e.updates.size() : e.queries.size();
      for (size_t i = 0; i < count; ++i) {
        const int32_t t = of_updates ? e.updates[i].t : e.queries[i].t;
        const P p = of_updates ? e.updates[i].p
                               : P{e.queries[i].fr, e.queries[i].to, static_cast<int32_t>(i + 1)};
        if (in_sweep(t)) plain.emplace_back(t, p);
      }
      std::stable_sort(plain.begin(), plain.end(),
                       [](const auto& l, const auto& r) { return l.first < r.first; });
      const Filed filed =
          of_updates ? file_updates(e.updates, position) : file_queries(e.queries, position);
      ASSERT_EQ(filed.events.size(), plain.size());
      ASSERT_EQ(filed.start.size(), filed.times.size() + 1);
      EXPECT_EQ(filed.start.front(), 0u);
      EXPECT_EQ(filed.start.back(), plain.size());
      EXPECT_TRUE(std::is_sorted(filed.times.begin(), filed.times.end()));
      for (size_t k = 0; k < filed.times.size(); ++k) {
        ASSERT_LT(filed.start[k], filed.start[k + 1])
            << "listed time " << filed.times[k] << " holds no event";
        for (uint32_t i = filed.start[k]; i < filed.start[k + 1]; ++i) {
          EXPECT_EQ(plain[i].first, filed.times[k]) << "event " << i;
        }
      }
      for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_TRUE(same(filed.events[i], plain[i].second)) << i;
      // before(t) counts the events at earlier times, listed or not.
      for (const int32_t t : {kFirstTime, 2, 3, 5, 9, 65, kLastTime, kLastTime + 1}) {
        const auto earlier =
            std::count_if(plain.begin(), plain.end(), [&](const auto& x) { return x.first < t; });
        EXPECT_EQ(filed.before(t), static_cast<size_t>(earlier)) << "before(" << t << ")";
      }
    }
  }
}

// The visits of first..last are the times there that hold an update or a query, in order,
// each with all of its events of both kinds.
TEST(Visits, MergeBothFilingsWithinTheirTimes) {
  Rng rng(11);
  for (int round = 0; round < 200; ++round) {
    const RandomEvents e = random_events(rng, 5, 12);
    const std::vector<int32_t> position = same_places(5);
    const Filed s = file_updates(e.updates, position);
    const Filed q = file_queries(e.queries, position);
    const int32_t first = draw(rng, {1, 2, 3, 4, 65});
    const int32_t last = std::max(first, draw(rng, {1, 3, 5, 8, 64, kLastTime}));
    Visits visits(s, q, first, last);
    int32_t previous = first - 1;
    size_t raises = 0;
    size_t asks = 0;
    for (Visit v{}; visits.next(v);) {
      EXPECT_GT(v.t, previous);
      EXPECT_LE(v.t, last);
      EXPECT_GT(v.raises + v.asks, 0u) << "a visit to a time without events";
      EXPECT_EQ(v.raises, s.before(v.t + 1) - s.before(v.t)) << v.t;
      EXPECT_EQ(v.asks, q.before(v.t + 1) - q.before(v.t)) << v.t;
      if (v.raises > 0) {
        EXPECT_EQ(v.raised, s.events.data() + s.before(v.t));
      }
      if (v.asks > 0) {
        EXPECT_EQ(v.asked, q.events.data() + q.before(v.t));
      }
      previous = v.t;
      raises += v.raises;
      asks += v.asks;
    }
    EXPECT_EQ(raises, s.before(last + 1) - s.before(first)) << "round " << round;
    EXPECT_EQ(asks, q.before(last + 1) - q.before(first)) << "round " << round;
  }
}

// The work of a part of times a..b: its own events, and the updates before a that reach a.
int64_t part_work(const RandomEvents& e, int32_t a, int32_t b) {
  int64_t work = 0;
  for (const Update& u : e.updates) {
    if (!in_sweep(u.t)) continue;
    if (u.t >= a && u.t <= b) ++work;
    if (u.t < a && std::min(u.p.val, kLastTime) >= a) ++work;
  }
  for (const Query& q : e.queries) {
    if (in_sweep(q.t) && q.t >= a && q.t <= b) ++work;
  }
  return work;
}

// The largest part's work when parts begin at `firsts`.
int64_t largest_part(const RandomEvents& e, const std::vector<int32_t>& firsts) {
  int64_t most = 0;
  for (size_t k = 0; k < firsts.size(); ++k) {
    const int32_t last = k + 1 < firsts.size() ? firsts[k + 1] - 1 : kLastTime;
    most = std::max(most, part_work(e, firsts[k], last));
  }
  return most;
}

// The smallest largest part over every way of beginning up to `wanted` parts at times 1..9
// (the first at kFirstTime), found by trying them all.
int64_t best_largest_part(const RandomEvents& e, size_t wanted) {
  int64_t best = largest_part(e, {kFirstTime});
  std::vector<int32_t> firsts = {kFirstTime};
  const auto extend = [&](auto&& self, int32_t from) -> void {
    best = std::min(best, largest_part(e, firsts));
    if (firsts.size() == wanted) return;
    for (int32_t a = from; a <= 9; ++a) {
      firsts.push_back(a);
      self(self, a + 1);
      firsts.pop_back();
    }
  };
  extend(extend, kFirstTime + 1);
  return best;
}

// The plan makes the largest part as small as any cut into at most `wanted` parts can, its
// first part begins at the first time and every other one at a time that holds an event.
TEST(PlanParts, LargestPartIsAsSmallAsItCanBe) {
  Rng rng(5);
  for (int round = 0; round < 300; ++round) {
    RandomEvents e = random_events(rng, 4, 10);
    // Only times 1..9 inside the sweep, so that trying every cut is enough.
    for (Update& u : e.updates) u.t = in_sweep(u.t) ? std::min(u.t, 9) : u.t;
    for (Query& q : e.queries) q.t = in_sweep(q.t) ? std::min(q.t, 9) : q.t;
    const std::vector<int32_t> position = same_places(4);
    const Filed s = file_updates(e.updates, position);
    const Filed q = file_queries(e.queries, position);
    for (const size_t wanted : {size_t{1}, size_t{2}, size_t{3}, size_t{4}}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(wanted) + " parts");
      const std::vector<int32_t> firsts = plan_parts(s, q, wanted);
      ASSERT_FALSE(firsts.empty());
      ASSERT_LE(firsts.size(), wanted);
      EXPECT_EQ(firsts.front(), kFirstTime);
      EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end()) &&
                  std::adjacent_find(firsts.begin(), firsts.end()) == firsts.end());
      for (size_t k = 1; k < firsts.size(); ++k) {
        const int32_t a = firsts[k];
        EXPECT_GT(s.before(a + 1) - s.before(a) + q.before(a + 1) - q.before(a), 0u)
            << "a part begins at " << a << ", which holds no event";
      }
      EXPECT_EQ(largest_part(e, firsts), best_largest_part(e, wanted));
    }
  }
}

// A random tree over nodes 1..n, laid out for walks.
Tree random_tree(Rng& rng, int32_t n, std::vector<Edge>& edges) {
  edges.clear();
  for (int32_t v = 2; v <= n; ++v) edges.push_back({v, uniform(rng, 1, v - 1)});
  Tree tree(n, edges, Tree::Use::kWalksOnly);
  EXPECT_TRUE(tree.init());
  tree.mk_hld();
  tree.keep_walk_only();
  return tree;
}

// Whatever times the parts begin at, even times without events, and however many there
// are, the sweep in parts answers as the sweep in one part does.
TEST(SweepAll, PartsDoNotChangeAnswers) {
  Rng rng(3);
  for (int round = 0; round < 100; ++round) {
    const int32_t n = uniform(rng, 1, 30);
    std::vector<Edge> edges;
    const Tree tree = random_tree(rng, n, edges);
    RandomEvents e = random_events(rng, n, 25);
    // Updates below their own time never block a query; the reader leaves them out.
    std::erase_if(e.updates, [](const Update& u) { return u.p.val < u.t; });
    const Filed s = file_updates(e.updates, tree.hld);
    const Filed q = file_queries(e.queries, tree.hld);
    const SizeGates gates = kAllGatesOpen;
    const std::vector<uint8_t> whole =
        sweep_all(tree, tree.chain_heads(), s, q, e.queries.size(), {kFirstTime}, gates);
    std::vector<std::vector<int32_t>> plans = {plan_parts(s, q, 2),
                                               plan_parts(s, q, 3),
                                               {kFirstTime, 2, 3, 4, 5, 6, 7, 8, 9},
                                               {kFirstTime, 66, kLastTime}};
    for (const std::vector<int32_t>& firsts : plans) {
      EXPECT_EQ(sweep_all(tree, tree.chain_heads(), s, q, e.queries.size(), firsts, gates), whole)
          << "round " << round << ", " << firsts.size() << " parts";
    }
  }
}

}  // namespace
}  // namespace pathclear
