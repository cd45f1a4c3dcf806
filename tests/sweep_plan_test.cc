// The plan of the sweep's parts: where the cuts go, and how many parts it takes once each
// part's store is charged as work.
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
  int64_t part_charge;
  std::vector<int32_t> firsts;  // the plan expected
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

std::vector<PlanCase> plan_cases() {
  Timeline even;  // a query at each of the times 1..1000
  add_queries(even, 1, 1000);
  Timeline carried = even;  // and 1000 updates at time 1 that last to the end
  add_updates(carried, 1, kLastTime, 1000);
  Timeline carried_more = even;  // and 10000 such updates, which are counted by time
  add_updates(carried_more, 1, kLastTime, 10000);
  Timeline brief = even;  // and 1000 updates at time 1 that are over by time 2
  add_updates(brief, 1, 1, 1000);
  return {
      {"OnePartWanted", even, 1, 0, {1}},
      {"EvenCuts", even, 4, 0, {1, 251, 501, 751}},
      // Four parts come to a largest part of 250 and four charges; three to 334 and three
      // charges, which is no more at a charge of 100, while two are 500 and two charges.
      {"ChargedPartLeftOut", even, 4, 100, {1, 335, 669}},
      {"ChargeJustTooSmall", even, 4, 83, {1, 251, 501, 751}},
      {"ChargeJustLargeEnough", even, 4, 84, {1, 335, 669}},
      {"StoreDearerThanTheWork", even, 4, 1000, {1}},
      // Every later part carries the 1000 lasting updates: four parts of 1250 each; two of
      // 1500 do as well at a charge of 125 a part.
      {"CarriedUpdatesCount", carried, 4, 0, {1, 251, 501, 751}},
      {"CarriedUpdatesAndCharges", carried, 4, 125, {1, 501}},
      // The same with ten times the updates: four parts of 10250, or two of 10500.
      {"ManyCarriedUpdatesCount", carried_more, 4, 0, {1, 251, 501, 751}},
      {"ManyCarriedUpdatesAndCharges", carried_more, 4, 125, {1, 501}},
      // Updates that are over before a part begins are not carried: time 1 holds 1001
      // events, and the part after it, which carries none of them, the other 999.
      {"BriefUpdatesNotCarried", brief, 2, 0, {1, 2}},
      {"MorePartsThanWork", even, 2000, 0, {}},
  };
}

class SweepPlan : public testing::TestWithParam<PlanCase> {};

TEST_P(SweepPlan, CutsWhereTheWorkIsEven) {
  const PlanCase& c = GetParam();
  const std::vector<int32_t> position = {0, 1};
  const Filed s = file_updates(c.line.updates, position);
  const Filed q = file_queries(c.line.queries, position);
  const std::vector<int32_t> firsts = plan_parts(s, q, c.wanted, c.part_charge);
  if (c.firsts.empty()) {
    // No more parts than events: one a time, times 1..1000, the last part to the end.
    ASSERT_EQ(firsts.size(), 1000u);
    for (size_t k = 0; k < firsts.size(); ++k) EXPECT_EQ(firsts[k], static_cast<int32_t>(k + 1));
  } else {
    EXPECT_EQ(firsts, c.firsts);
  }
}

INSTANTIATE_TEST_SUITE_P(Plan, SweepPlan, testing::ValuesIn(plan_cases()),
                         test::CaseName());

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
    for (const size_t shares : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
      SCOPED_TRACE(std::string(c.name) + ", " +
                   (shares == 0 ? "one pass" : std::to_string(shares) + " slices"));
      Table<int32_t> times;
      Table<uint32_t> start;
      const Table<P> filed = shares == 0 ? file_by_time<P>(updates, to_p, times, start)
                                               : file_by_time<P>(updates, to_p, times, start, shares);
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

// The work that largest_part() finds for a plan, counted by brute force over the events: a
// part beginning at a carries every update before a whose value is a or more, and holds its
// own events. Few updates and many (which are counted another way), with values below,
// within and beyond the sweep's times, and parts beginning anywhere.
TEST(PartWork, LargestPartCountsCarriedAndOwnEvents) {
  std::mt19937 rng(20261221);
  const auto draw = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
  };
  for (const int update_count : {300, 20000}) {
    SCOPED_TRACE(std::to_string(update_count) + " updates");
    std::vector<Update> updates;
    std::vector<Query> queries;
    for (int i = 0; i < update_count; ++i) {
      const int32_t t = draw(0, 3000);
      const int32_t pick = draw(0, 9);
      const int32_t value = pick == 0 ? kLastTime + draw(0, 5) : pick == 1 ? draw(-3, t) : t + draw(0, 400);
      updates.push_back({t, P{1, 1, value}});
    }
    for (int i = 0; i < 500; ++i) queries.push_back({draw(1, 3001), 1, 1});
    queries.push_back({kLastTime, 1, 1});
    const std::vector<int32_t> position = {0, 1};
    const Filed s = file_updates(updates, position);
    const Filed q = file_queries(queries, position);
    for (int plan = 0; plan < 200; ++plan) {
      std::vector<int32_t> firsts = {kFirstTime};
      const int cuts = draw(0, 5);
      for (int c = 0; c < cuts; ++c) {
        firsts.push_back(draw(0, 5) == 0 ? kLastTime - draw(0, 1) : draw(2, 3100));
      }
      std::sort(firsts.begin(), firsts.end());
      firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
      int64_t expected = 0;
      for (size_t k = 0; k < firsts.size(); ++k) {
        const int32_t a = firsts[k];
        const int32_t last = k + 1 < firsts.size() ? firsts[k + 1] - 1 : kLastTime;
        int64_t work = 0;
        for (const Update& u : updates) {
          if (!in_sweep(u.t)) continue;
          if (u.t < a && std::min(u.p.val, kLastTime) >= a) ++work;  // carried
          if (u.t >= a && u.t <= last) ++work;                        // its own
        }
        for (const Query& e : queries) work += e.t >= a && e.t <= last;
        expected = std::max(expected, work);
      }
      ASSERT_EQ(largest_part(s, q, firsts), expected) << "plan " << plan;
    }
  }
}

}  // namespace
}  // namespace pathclear
