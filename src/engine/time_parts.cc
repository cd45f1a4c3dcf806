#include "engine/time_parts.h"

#include <algorithm>
#include <cassert>

namespace pathclear {

namespace {

constexpr size_t kBuckets = static_cast<size_t>(kLastTime) + 2;

// What plan_parts() weighs, counted once for plans of any number of parts: the updates a
// part beginning at each time carries, and the events of the times.
class PartPlanner {
 public:
  // Counts the updates of `s` that parts carry. Requires s and q to outlive it.
  PartPlanner(const Filed& s, const Filed& q) : s_(s), q_(q), begun_before_(s.times.size() + 1) {
    // A part beginning at a carries the updates before a with a value of a or more: those
    // carried at all (a value above their time) that begin before a, less those that end
    // before a.
    size_t carried = 0;
    for (size_t k = 0; k < s.times.size(); ++k) {
      begun_before_[k] = carried;
      for (size_t i = s.start[k]; i < s.start[k + 1]; ++i) {
        carried += reach(s.events[i]) > s.times[k];
      }
    }
    begun_before_.back() = carried;
    // Few updates for the span of every time sort their reaches, as filing sorts events few
    // for their span; more count them by time, which their number repays.
    const bool sorted = carried * kSpanPerEventForCounting < idx(kLastTime);
    if (sorted) {
      reaches_.reserve(carried);
    } else {
      ended_before_.assign(kBuckets + 1, 0);
    }
    for (size_t k = 0; k < s.times.size(); ++k) {
      for (size_t i = s.start[k]; i < s.start[k + 1]; ++i) {
        const int32_t r = reach(s.events[i]);
        if (r <= s.times[k]) continue;
        if (sorted) {
          reaches_.push_back(r);
        } else {
          ++ended_before_[idx(r) + 1];
        }
      }
    }
    std::sort(reaches_.begin(), reaches_.end());
    for (size_t a = 1; a < ended_before_.size(); ++a) ended_before_[a] += ended_before_[a - 1];
  }

  // The work of the largest part of the plan `firsts`: the updates it carries and its own
  // events.
  int64_t largest_of(const std::vector<int32_t>& firsts) const {
    int64_t most = 0;
    for (size_t k = 0; k < firsts.size(); ++k) {
      const int32_t last = k + 1 < firsts.size() ? firsts[k + 1] - 1 : kLastTime;
      most = std::max(most, carried_at(firsts[k]) + own(firsts[k], last));
    }
    return most;
  }

  // plan_parts(s, q, wanted, part_charge). Takes no memory but that of the plan, so that it
  // can plan again when memory has run short.
  std::vector<int32_t> plan(size_t wanted, int64_t part_charge) const {
    assert(wanted >= 1 && part_charge >= 0);
    std::vector<int32_t> cuts;
    cuts.reserve(wanted);
    const int64_t planned = largest(wanted, cuts);
    cover(planned, wanted, cuts);
    // Each part has a store of its own, whose making and memory are charged to the plan as
    // part_charge work a part: the fewest parts whose largest part and charges come to no
    // more than those of the plan are taken instead. Such a plan is then evened out again.
    const size_t planned_parts = cuts.size();
    for (size_t parts = 1; parts < planned_parts && part_charge > 0; ++parts) {
      const auto fewer = static_cast<int64_t>(planned_parts - parts);
      if (cover(planned + fewer * part_charge, parts, cuts)) {
        cover(largest(parts, cuts), parts, cuts);
        return cuts;
      }
    }
    cover(planned, wanted, cuts);
    return cuts;
  }

 private:
  // The time up to which an update is seen, as far as the sweep goes.
  static int32_t reach(const P& update) { return std::min(update.val, kLastTime); }

  // The updates that a part beginning at a carries.
  int64_t carried_at(int32_t a) const {
    const size_t begun = begun_before_[s_.index_of(a)];
    const size_t ended =
        !ended_before_.empty()
            ? size_t{ended_before_[idx(a)]}
            : static_cast<size_t>(std::lower_bound(reaches_.begin(), reaches_.end(), a) -
                                  reaches_.begin());
    return static_cast<int64_t>(begun - ended);
  }

  // The events at times a..b.
  int64_t own(int32_t a, int32_t b) const {
    return static_cast<int64_t>(s_.between(a, b) + q_.between(a, b));
  }

  // Whether at most `parts` parts of at most `most` work each can cover all times; fills
  // `cuts` with as few as it takes if so (each part is made as long as it may be).
  bool cover(int64_t most, size_t parts, std::vector<int32_t>& cuts) const {
    cuts.clear();
    int32_t a = kFirstTime;
    while (a <= kLastTime) {
      if (cuts.size() == parts || carried_at(a) + own(a, a) > most) return false;
      cuts.push_back(a);
      // The part goes on to the last time b at which its work is still at most `most`; its
      // work only grows with b, so b is found by a binary search.
      int32_t b = a;                 // its work up to b is at most `most`
      int32_t past = kLastTime + 1;  // a time at which it would be more, or past the end
      while (past - b > 1) {
        const int32_t mid = b + (past - b) / 2;
        (carried_at(a) + own(a, mid) <= most ? b : past) = mid;
      }
      a = b + 1;
    }
    return true;
  }

  // The least work of the largest part when there are at most `parts`; `cuts` is left
  // with some plan.
  int64_t largest(size_t parts, std::vector<int32_t>& cuts) const {
    int64_t low = 0;                              // too little for that many parts
    int64_t high = own(kFirstTime, kLastTime);    // one part does it all
    while (high - low > 1) {
      const int64_t mid = low + (high - low) / 2;
      (cover(mid, parts, cuts) ? high : low) = mid;
    }
    return high;
  }

  const Filed& s_;                 // the updates by time
  const Filed& q_;                 // the queries by time
  std::vector<size_t> begun_before_;  // per index k of s_.times: the carried updates before
                                      // times[k]; then all of them
  std::vector<int32_t> reaches_;      // the carried updates' last times, in order, when few
  std::vector<uint32_t> ended_before_;  // otherwise per time a: those whose last time is
                                        // before a
};

}  // namespace

std::vector<int32_t> plan_parts(const Filed& s, const Filed& q, size_t wanted,
                                int64_t part_charge) {
  assert(part_charge >= 0);
  if (wanted <= 1) return {kFirstTime};
  return PartPlanner(s, q).plan(wanted, part_charge);
}

int64_t largest_part(const Filed& s, const Filed& q, const std::vector<int32_t>& firsts) {
  return PartPlanner(s, q).largest_of(firsts);
}

}  // namespace pathclear
