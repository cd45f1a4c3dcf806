#include "sweep.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <new>
#include <optional>

#include "path.h"
#include "store.h"
#include "tasks.h"

namespace pathclear {

namespace {

constexpr size_t kBuckets = static_cast<size_t>(kLastTime) + 2;

// Events filed by time as the sweep reads them.
template <class Event, class ToP>
Filed filed_by_time(std::span<const Event> events, ToP to_p, size_t shares,
                    ThreadPool* pool) {
  Filed filed;
  filed.events = file_by_time<P>(events, to_p, filed.times, filed.start, shares, pool);
  return filed;
}

// The sweep tells how far it is after every this many times.
constexpr int32_t kTellSweptEvery = 1024;

// Sweeps times first..last on `store`: at each time applies that time's updates, then
// answers its queries into below (per query ordinal - 1, 1 for "YES"). Requires the store to
// hold every update before `first` that a query from `first` on can see. Times before the
// first event and after the last change nothing and are passed over. Adds the times swept
// to `swept`, when not null, every kTellSweptEvery times and at the end. Tells `watch`,
// when set, of each time's queries once they are answered.
void sweep(const Tree& tree, Store& store, const Filed& s, const Filed& q, int32_t first,
           int32_t last, uint8_t* below, std::atomic<int64_t>* swept, const AnswerWatch& watch) {
  int32_t told = first - 1;  // the last time added to `swept`
  // The walks of a time start with reads scattered over the whole tree: the chain steps of
  // both ends, then the store's entries for the ranges on those chains. Start them in a
  // pipeline, the steps two busy times ahead and the entries one busy time ahead, so that
  // they arrive while this time is worked on. Busy time k is ahead[k % 3] once taken.
  struct Busy {
    int32_t t;
    std::pair<const P*, size_t> updates;
    std::pair<const P*, size_t> queries;
  };
  std::array<Busy, 3> ahead{};
  size_t taken = 0;
  BusyTimes at(s, q, first, last);
  const auto take = [&] {
    if (at.done()) return false;
    ahead[taken % 3] = {at.time(), at.updates(), at.queries()};
    at.next();
    ++taken;
    return true;
  };
  take();
  take();
  for (size_t k = 0; k < taken; ++k) {
    if (take()) {
      const Busy& later = ahead[(k + 2) % 3];
      prefetch_ends(tree, later.updates.first, later.updates.second);
      prefetch_ends(tree, later.queries.first, later.queries.second);
    }
    if (k + 1 < taken) {
      const Busy& next = ahead[(k + 1) % 3];
      prefetch_first_ranges(tree, store, next.updates.first, next.updates.second);
      prefetch_first_ranges(tree, store, next.queries.first, next.queries.second);
    }
    const Busy& now = ahead[k % 3];
    const int32_t t = now.t;
    const auto [raised, raises] = now.updates;
    if (raises > 0) raise_paths(tree, store, raised, raises);
    const auto [asked, asks] = now.queries;
    if (asks > 0) answer_paths(tree, store, asked, asks, t, below);
    if (asks > 0 && watch) watch(store, t, asked, asks, below);
    if (swept != nullptr && t - told >= kTellSweptEvery) {
      swept->fetch_add(t - told, std::memory_order_relaxed);
      told = t;
    }
  }
  if (swept != nullptr && told < last) swept->fetch_add(last - told, std::memory_order_relaxed);
}

// Applies to `store` every update before time `first` whose value is `first` or more: of the
// updates before it, all that a query at `first` or later can see, as it needs a mark of at
// least its own time.
void raise_earlier(const Tree& tree, Store& store, const Filed& s, int32_t first, size_t batch) {
  // Gathered into small batches that go through the pipeline of sweep(), a batch standing for
  // a time: the chain steps of a batch are requested two batches ahead, its first ranges one
  // batch ahead. Raises commute, so their order does not matter.
  std::array<std::array<P, kMaxCarryBatch>, 3> ring{};  // batch i is ring[i % 3]
  batch = std::clamp<size_t>(batch, 1, kMaxCarryBatch);
  std::array<size_t, 3> filled{};
  const P* const events = s.events.data();
  const size_t count = s.before(first);
  size_t next = 0;
  // Gathers the next batch into ring[slot]; false when no event is left for it.
  const auto gather = [&](size_t slot) {
    filled[slot] = 0;
    for (; next < count && filled[slot] < batch; ++next) {
      if (events[next].val >= first) ring[slot][filled[slot]++] = events[next];
    }
    return filled[slot] > 0;
  };
  size_t batches = 0;  // batches gathered so far
  for (; batches < 2 && gather(batches); ++batches) {
    prefetch_ends(tree, ring[batches].data(), filled[batches]);
  }
  if (batches > 0) prefetch_first_ranges(tree, store, ring[0].data(), filled[0]);
  for (size_t i = 0; i < batches; ++i) {
    if (i + 2 == batches && gather(batches % 3)) {
      prefetch_ends(tree, ring[batches % 3].data(), filled[batches % 3]);
      ++batches;
    }
    if (i + 1 < batches) {
      prefetch_first_ranges(tree, store, ring[(i + 1) % 3].data(), filled[(i + 1) % 3]);
    }
    raise_paths(tree, store, ring[i % 3].data(), filled[i % 3]);
  }
}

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

Filed file_updates(std::span<const Update> updates, std::span<const int32_t> position,
                   size_t shares, ThreadPool* pool) {
  return filed_by_time(updates, [&](const Update& u, size_t) {
    return P{position[idx(u.p.fr)], position[idx(u.p.to)], u.p.val};
  }, shares, pool);
}

Filed file_queries(std::span<const Query> queries, std::span<const int32_t> position,
                   size_t shares, ThreadPool* pool) {
  return filed_by_time(queries, [&](const Query& e, size_t i) {
    return P{position[idx(e.fr)], position[idx(e.to)], static_cast<int32_t>(i + 1)};
  }, shares, pool);
}

std::vector<uint8_t> sweep_all(const Tree& tree, std::span<const int32_t> heads,
                               const Filed& s, const Filed& q, size_t queries, size_t wanted,
                               const SweepSettings& settings, size_t* parts_run,
                               std::atomic<int64_t>* times_swept, const AnswerWatch& watch) {
  assert(wanted >= 1);
  // What the sweep needs besides the stores is had first, so that the stores may take what
  // is left.
  std::vector<uint8_t> ans(queries, 0);  // per query ordinal - 1: 1 for "YES"
  std::optional<PartPlanner> planner;
  std::vector<int32_t> firsts = {kFirstTime};
  int64_t part_charge = 0;
  if (wanted > 1) {
    const size_t store_bytes = Store::bytes_for(tree.size(), heads, settings.plain_run);
    const size_t per_event = std::max<size_t>(settings.store_bytes_per_event, 1);
    part_charge = static_cast<int64_t>(store_bytes / per_event);
    planner.emplace(s, q);
    firsts = planner->plan(wanted, part_charge);
  }
  // The stores are made before the sweep, here and before any of its threads is started:
  // as many as the plan of the run has found memory for.
  std::vector<std::optional<Store>> stores(firsts.size());
  for (std::optional<Store>& store : stores) store.emplace(tree.size(), heads, settings.plain_run);
  if (parts_run != nullptr) *parts_run = firsts.size();

  // Every part but the first runs on a thread of its own; each writes the answers of its
  // own queries only.
  run_tasks(tree.pool(), firsts.size(), true, [&](size_t k) {
    const int32_t last = k + 1 < firsts.size() ? firsts[k + 1] - 1 : kLastTime;
    Store& store = *stores[k];
    raise_earlier(tree, store, s, firsts[k], settings.carry_batch);
    sweep(tree, store, s, q, firsts[k], last, ans.data(), times_swept, watch);
  });
  return ans;
}

}  // namespace pathclear
