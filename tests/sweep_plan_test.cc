// The plan of the sweep's parts: where the cuts go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "engine/sweep.h"
#include "engine/time_parts.h"

namespace pathclear {
namespace {

// Events on a tree of one node, where only their times matter to the plan.
struct Timeline {
  std::vector<Update> updates;
  std::vector<Query> queries;
};

// One query at each of the times first..last.
void add_queries(Timeline& line, int32_t first, int32_t last) {
  for (int32_t t = first; t <= last; ++t) line.queries.push_back({t, 1, 1});
}

// `count` updates at time t that last until `value`.
void add_updates(Timeline& line, int32_t t, int32_t value, int count) {
  for (int i = 0; i < count; ++i) line.updates.push_back({t, P{1, 1, value}});
}

struct PlanCase {
  std::string name;
  Timeline line;
  size_t wanted;
  size_t update_work;
  std::vector<int32_t> firsts;  // the plan expected
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

std::vector<PlanCase> plan_cases() {
  Timeline even;  // a query at each of the times 1..1000
  add_queries(even, 1, 1000);
  Timeline bunched = even;  // and 1000 updates at time 1
  add_updates(bunched, 1, kLastTime, 1000);
  Timeline late = even;  // and 1000 updates at time 1000
  add_updates(late, 1000, 1000, 1000);
  return {
      {"OnePartWanted", even, 1, 1, {1}},
      {"EvenCuts", even, 4, 1, {1, 251, 501, 751}},
      // Time 1 holds 1001 of the 2000 events: it makes a part alone, and the cuts its work
      // passes are left out.
      {"BusyTimeAlone", bunched, 4, 1, {1, 2, 501}},
      // Counted twice, the updates come to 2000 of 3000: two thirds of the parts are gone.
      {"UpdatesCountedTwice", bunched, 6, 2, {1, 2, 501}},
      {"BusyTimeLast", late, 4, 1, {1, 501, 1000}},
      // No more parts than busy times: one a time, times 1..1000.
      {"MorePartsThanWork", even, 2000, 1, {}},
  };
}

class SweepPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(SweepPlan, CutsWhereTheWorkIsEven) {
  const PlanCase& c = GetParam();
  const std::vector<int32_t> position = {0, 1};
  const Filed s = file_updates(c.line.updates, position);
  const Filed q = file_queries(c.line.queries, position);
  const std::vector<int32_t> firsts = even_parts(s, q, c.wanted, c.update_work);
  if (c.firsts.empty()) {
    ASSERT_EQ(firsts.size(), 1000u);
    for (size_t k = 0; k < firsts.size(); ++k) EXPECT_EQ(firsts[k], static_cast<int32_t>(k + 1));
  } else {
    EXPECT_EQ(firsts, c.firsts);
  }
}

INSTANTIATE_TEST_SUITE_P(Plan, SweepPlan, testing::ValuesIn(plan_cases()),
                         test::CaseName());

// On random timelines the parts begin at 1 and go up, none is empty, and none holds more
// than its share of the work but by the work of a busy time at either end (a time is never
// cut), counted by brute force over the events.
TEST(SweepPlan, PartsHoldTheirShare) {
  std::mt19937 rng(20270104);
  const auto draw = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 200; ++round) {
    Timeline line;
    const int32_t span = draw(1, 3000);
    for (int i = draw(0, 400); i > 0; --i) add_updates(line, draw(-2, span), span, draw(1, 3));
    for (int i = draw(1, 400); i > 0; --i) line.queries.push_back({draw(1, span + 2), 1, 1});
    const std::vector<int32_t> position = {0, 1};
    const Filed s = file_updates(line.updates, position);
    const Filed q = file_queries(line.queries, position);
    const auto wanted = static_cast<size_t>(draw(1, 40));
    const auto update_work = static_cast<size_t>(draw(1, 2));
    const std::vector<int32_t> firsts = even_parts(s, q, wanted, update_work);
    ASSERT_FALSE(firsts.empty());
    ASSERT_EQ(firsts.front(), kFirstTime);
    ASSERT_LE(firsts.size(), wanted);
    std::vector<size_t> at(kLastTime + 2, 0);  // the work of each time
    for (const Update& u : line.updates) {
      if (in_sweep(u.t)) at[idx(u.t)] += update_work;
    }
    for (const Query& e : line.queries) {
      if (in_sweep(e.t)) at[idx(e.t)] += 1;
    }
    size_t total = 0;
    size_t busiest = 0;
    for (const size_t w : at) {
      total += w;
      busiest = std::max(busiest, w);
    }
    for (size_t k = 0; k < firsts.size(); ++k) {
      const int32_t last = k + 1 < firsts.size() ? firsts[k + 1] - 1 : kLastTime;
      ASSERT_LE(firsts[k], last) << "round " << round << ": parts out of order";
      size_t work = 0;
      for (int32_t t = firsts[k]; t <= last; ++t) work += at[idx(t)];
      if (total > 0) {
        ASSERT_GT(work, 0u) << "round " << round << ": part " << k << " is empty";
      }
      ASSERT_LE(work, total / wanted + 1 + 2 * busiest) << "round " << round << ": part " << k;
    }
  }
}

}  // namespace
}  // namespace pathclear

namespace pathclear {
namespace {

// Filing by time, in one pass or in slices side by side, gives each time of the sweep that
// holds events once, in increasing order, with its events in input order, as a plain stable
// sort does. Events bunched on few times are counted by time, a few events over a long span
// are sorted; a slice of fewer events than there are times counts over its own span, a
// larger one over every time; some slices hold no event of the sweep at all.
TEST(FilingByTime, SameBucketsAsAStableSort) {
  struct Case {
    const char* name;
    int count;                  // events
    int32_t least, most, step;  // times least * step .. most * step, drawn uniformly
  };
  const Case cases[] = {
      // Times bunched on a few values, some outside the sweep, so that buckets hold many
      // events from every slice and some events are left out.
      {"bunched", 5000, -2, 40, 25},
      // Every time of the sweep and a few outside it, with slices of more events than times.
      {"everywhere", 250000, -2, 100002, 1},
      // Few events far apart.
      {"sparse", 40, -2, 40, 2500},
      // All outside the sweep but a few at its ends.
      {"ends", 3000, 100000, 100003, 1},
      // None at the sweep's times.
      {"none", 50, 100001, 100009, 1},
  };
  std::mt19937 rng(20261220);
  for (const Case& c : cases) {
    std::vector<Update> updates;
    for (int i = 0; i < c.count; ++i) {
      const int32_t t = std::uniform_int_distribution<int32_t>(c.least, c.most)(rng) * c.step;
      updates.push_back({t, P{i + 1, i + 2, i}});
    }
    if (c.least == 100000) updates[updates.size() / 3].t = 1;
    // What filing must give: the events of the sweep's times, stably sorted by time.
    std::vector<Update> sorted;
    std::copy_if(updates.begin(), updates.end(), std::back_inserter(sorted),
                 [](const Update& u) { return in_sweep(u.t); });
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Update& x, const Update& y) { return x.t < y.t; });
    std::vector<int32_t> want_times;
    std::vector<uint32_t> want_start;
    for (size_t j = 0; j < sorted.size(); ++j) {
      if (j > 0 && sorted[j].t == sorted[j - 1].t) continue;
      want_times.push_back(sorted[j].t);
      want_start.push_back(static_cast<uint32_t>(j));
    }
    want_start.push_back(static_cast<uint32_t>(sorted.size()));

    const auto to_p = [](const Update& u, size_t) { return u.p; };
    for (const size_t slices : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
      SCOPED_TRACE(std::string(c.name) + ", " +
                   (slices == 0 ? "one pass" : std::to_string(slices) + " slices"));
      Table<int32_t> times;
      Table<uint32_t> start;
      const Table<P> filed = slices == 0 ? file_by_time<P>(updates, to_p, times, start)
                                               : file_by_time<P>(updates, to_p, times, start, slices);
      EXPECT_EQ(times, want_times);
      EXPECT_EQ(start, want_start);
      ASSERT_EQ(filed.size(), sorted.size());
      for (size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(filed[i].val, sorted[i].p.val) << "event " << i << " of the filing";
      }
    }
  }
}

}  // namespace
}  // namespace pathclear

namespace pathclear {
namespace {

}  // namespace
}  // namespace pathclear
