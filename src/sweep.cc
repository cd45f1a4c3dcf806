#include "sweep.h"

#include <algorithm>
#include <array>

#include "path.h"
#include "store.h"
#include "tasks.h"
#include "times.h"

namespace pathclear {

namespace {

// Files events into buckets by time with one counting sort. Events keep their input order
// within a bucket; events outside the sweep's times are left out. Only the times that hold
// events are ever looked at, so a few events cost little whatever their times.
template <class Event, class ToP>
Filed file_by_time(const std::vector<Event>& events, ToP to_p) {
  // Counts per time; then, once the buckets are laid out, where the next event of each goes.
  // (The header's counts are 32-bit, so every offset fits.)
  TimeTable<uint32_t> place;
  for (const Event& e : events) {
    if (in_sweep(e.t)) place.add(e.t, 1);
  }
  Filed filed;
  // There are no more times than events.
  filed.times.reserve(std::min(events.size(), idx(kLastTime)));
  filed.start.reserve(filed.times.capacity() + 1);
  uint32_t filled = 0;
  place.used().for_each([&](int32_t t) {
    uint32_t& cell = place.used_cell(t);
    filed.times.push_back(t);
    filed.start.push_back(filled);
    filled += cell;
    cell = filed.start.back();
  });
  filed.start.push_back(filled);
  filed.events.resize(filled);
  for (size_t i = 0; i < events.size(); ++i) {
    if (in_sweep(events[i].t)) filed.events[place.used_cell(events[i].t)++] = to_p(events[i], i);
  }
  return filed;
}

// Sweeps times first..last on `store`: at each time that holds events applies its updates,
// then answers its queries into below (per query ordinal - 1, 1 for "YES"). Requires the
// store to hold every update before `first` that a query from `first` on can see. Times
// without events change nothing and are passed over.
void sweep(const Tree& tree, Store& store, const Filed& s, const Filed& q, int32_t first,
           int32_t last, uint8_t* below) {
  // The walks of a time start with reads scattered over the whole tree: the chain steps
  // of both ends, then the store's entries for the ranges on those chains. Start them in
  // a pipeline, the steps two visits ahead and the entries one visit ahead, so that they
  // arrive while this time is worked on.
  Visits visits(s, q, first, last);
  Visit now{};
  Visit soon{};
  Visit later{};
  bool have_now = visits.next(now);
  bool have_soon = have_now && visits.next(soon);
  bool have_later = have_soon && visits.next(later);
  while (have_now) {
    if (have_later) {
      prefetch_ends(tree, later.raised, later.raises);
      prefetch_ends(tree, later.asked, later.asks);
    }
    if (have_soon) {
      prefetch_first_ranges(tree, store, soon.raised, soon.raises);
      prefetch_first_ranges(tree, store, soon.asked, soon.asks);
    }
    if (now.raises > 0) raise_paths(tree, store, now.raised, now.raises);
    if (now.asks > 0) answer_paths(tree, store, now.asked, now.asks, now.t, below);
    now = soon;
    have_now = have_soon;
    soon = later;
    have_soon = have_later;
    have_later = have_later && visits.next(later);
  }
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

}  // namespace

bool Visits::next(Visit& visit) {
  const bool more_s = i_ < i_end_;
  const bool more_q = j_ < j_end_;
  if (!more_s && !more_q) return false;
  // The earlier of the two next listed times; both filings advance past it where they hold it.
  const int32_t t =
      !more_q || (more_s && s_.times[i_] < q_.times[j_]) ? s_.times[i_] : q_.times[j_];
  visit = {t, nullptr, 0, nullptr, 0};
  if (more_s && s_.times[i_] == t) {
    visit.raised = s_.events.data() + s_.start[i_];
    visit.raises = size_t{s_.start[i_ + 1]} - s_.start[i_];
    ++i_;
  }
  if (more_q && q_.times[j_] == t) {
    visit.asked = q_.events.data() + q_.start[j_];
    visit.asks = size_t{q_.start[j_ + 1]} - q_.start[j_];
    ++j_;
  }
  return true;
}

std::vector<int32_t> plan_parts(const Filed& s, const Filed& q, size_t wanted) {
  std::vector<int32_t> firsts = {kFirstTime};
  if (wanted <= 1) return firsts;
  // A part need only begin at a time that holds an event: begun at an empty time instead, it
  // would have the same events of its own and carry at least as many earlier updates.
  // change[t]: how the count of updates carried into a part beginning at t changes from
  // t - 1, those before it with a value of t or more, each update counted at its times
  // t + 1 .. value. (The header's counts are 32-bit, so every count here fits in 32 bits.)
  TimeTable<int32_t> change;
  for (size_t k = 0; k < s.times.size(); ++k) {
    const int32_t t = s.times[k];
    int32_t reaching = 0;  // updates of time t that reach past it, all counted from t + 1
    for (uint32_t e = s.start[k]; e < s.start[k + 1]; ++e) {
      const int32_t reach = std::min(s.events[e].val, kLastTime);
      if (reach > t) {
        ++reaching;
        change.add(reach + 1, -1);
      }
    }
    change.add(t + 1, reaching);
  }
  // Every time that holds an event is used too, with no change, so that one pass in order
  // over the used times meets each of them once the changes up to it are added up.
  Visits every(s, q, kFirstTime, kLastTime);
  for (Visit v{}; every.next(v);) change.add(v.t, 0);
  // Per time that holds an event, in order: the time, the updates a part beginning there
  // carries in, and the events at the times before it (one more entry, for the end).
  std::vector<int32_t> time;
  std::vector<uint32_t> carried;
  std::vector<uint32_t> events_before = {0};
  int64_t carrying = 0;
  Visits visits(s, q, kFirstTime, kLastTime);
  Visit v{};
  bool more = visits.next(v);
  change.used().for_each([&](int32_t c) {
    carrying += change.used_cell(c);
    if (!more || c != v.t) return;
    time.push_back(v.t);
    carried.push_back(static_cast<uint32_t>(carrying));
    events_before.push_back(events_before.back() + static_cast<uint32_t>(v.raises + v.asks));
    more = visits.next(v);
  });
  assert(!more);
  if (time.empty()) return firsts;
  // The events of the times listed a..b.
  const auto own = [&](size_t a, size_t b) {
    return int64_t{events_before[b + 1]} - events_before[a];
  };
  // Whether parts of at most `most` work each can cover all times; fills `cuts` (places in
  // `time` where parts begin) if so.
  const auto cover = [&](int64_t most, std::vector<size_t>& cuts) {
    cuts.clear();
    size_t a = 0;
    while (a < time.size()) {
      if (cuts.size() == wanted || carried[a] + own(a, a) > most) return false;
      cuts.push_back(a);
      size_t b = a;
      // Times are added one by one; a part's work only grows with them.
      while (b + 1 < time.size() && carried[a] + own(a, b + 1) <= most) ++b;
      a = b + 1;
    }
    return true;
  };
  int64_t low = 0;                           // too little for `wanted` parts
  int64_t high = own(0, time.size() - 1);    // one part does it all
  std::vector<size_t> cuts;
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (cover(mid, cuts) ? high : low) = mid;
  }
  cover(high, cuts);
  // The first part begins at the sweep's first time: there is nothing before its first event.
  for (size_t k = 1; k < cuts.size(); ++k) firsts.push_back(time[cuts[k]]);
  return firsts;
}

Filed file_updates(const std::vector<Update>& updates, const std::vector<int32_t>& position) {
  return file_by_time(updates, [&](const Update& u, size_t) {
    return P{position[idx(u.p.fr)], position[idx(u.p.to)], u.p.val};
  });
}

Filed file_queries(const std::vector<Query>& queries, const std::vector<int32_t>& position) {
  return file_by_time(queries, [&](const Query& e, size_t i) {
    return P{position[idx(e.fr)], position[idx(e.to)], static_cast<int32_t>(i + 1)};
  });
}

std::vector<uint8_t> sweep_all(const Tree& tree, const std::vector<int32_t>& heads,
                               const Filed& s, const Filed& q, size_t queries,
                               const std::vector<int32_t>& firsts, const SizeGates& gates) {
  std::vector<uint8_t> ans(queries, 0);  // per query ordinal - 1: 1 for "YES"
  // Every part but the first runs on a thread of its own, with a store of its own; each
  // writes the answers of its own queries only.
  run_tasks(firsts.size(), true, [&](size_t k) {
    const int32_t last = k + 1 < firsts.size() ? firsts[k + 1] - 1 : kLastTime;
    Store store(tree.size(), heads, gates.plain_run);
    raise_earlier(tree, store, s, firsts[k], gates.carry_batch);
    sweep(tree, store, s, q, firsts[k], last, ans.data());
  });
  return ans;
}

}  // namespace pathclear
