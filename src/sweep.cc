#include "sweep.h"

#include <algorithm>
#include <array>

#include "path.h"
#include "store.h"
#include "tasks.h"

namespace pathclear {

namespace {

constexpr size_t kBuckets = static_cast<size_t>(kLastTime) + 2;

// file_by_time() in `shares` slices of the events, each counted on a thread of its own; then,
// time by time, the slices' events are placed one slice after another, each slice's in its
// order, which is the input order again; then each slice's events are placed on its thread.
template <class Event, class ToP>
Filed file_in_slices(const std::vector<Event>& events, ToP to_p, size_t shares) {
  const auto slice = [&](size_t k) {
    return std::pair{events.size() * k / shares, events.size() * (k + 1) / shares};
  };
  // at[k][t]: how many events of time t slice k has; then where the first of them goes.
  std::vector<std::vector<uint32_t>> at(shares);
  run_tasks(shares, true, [&](size_t k) {
    at[k].assign(kBuckets, 0);
    const auto [first, last] = slice(k);
    for (size_t i = first; i < last; ++i) {
      if (in_sweep(events[i].t)) ++at[k][idx(events[i].t)];
    }
  });
  Filed filed;
  filed.start.assign(kBuckets + 2, 0);
  uint32_t placed = 0;
  for (size_t t = 0; t < kBuckets; ++t) {
    filed.start[t] = placed;
    for (size_t k = 0; k < shares; ++k) {
      const uint32_t count = at[k][t];
      at[k][t] = placed;
      placed += count;
    }
  }
  filed.start[kBuckets] = filed.start[kBuckets + 1] = placed;
  filed.events.resize(placed);
  run_tasks(shares, true, [&](size_t k) {
    const auto [first, last] = slice(k);
    for (size_t i = first; i < last; ++i) {
      if (in_sweep(events[i].t)) filed.events[at[k][idx(events[i].t)]++] = to_p(events[i], i);
    }
  });
  return filed;
}

// Files events into buckets by time with one counting sort. Events keep their input order
// within a bucket; events outside the sweep's times are left out. With more than one
// share, slices of the events are counted and placed side by side.
template <class Event, class ToP>
Filed file_by_time(const std::vector<Event>& events, ToP to_p, size_t shares) {
  if (shares > 1) return file_in_slices(events, to_p, shares);
  // Counts go two places up, so that after the sums start[t + 1] is where bucket t begins;
  // filing moves it on to where bucket t ends, which is where bucket t + 1 begins. (The
  // header's counts are 32-bit, so every offset fits.)
  Filed filed;
  std::vector<uint32_t>& start = filed.start;
  start.assign(kBuckets + 2, 0);
  for (const Event& e : events) {
    if (in_sweep(e.t)) ++start[idx(e.t) + 2];
  }
  for (size_t t = 2; t < start.size(); ++t) start[t] += start[t - 1];
  filed.events.resize(start.back());
  for (size_t i = 0; i < events.size(); ++i) {
    if (in_sweep(events[i].t)) filed.events[start[idx(events[i].t) + 1]++] = to_p(events[i], i);
  }
  return filed;
}

// Sweeps times first..last on `store`: at each time applies that time's updates, then
// answers its queries into below (per query ordinal - 1, 1 for "YES"). Requires the store to
// hold every update before `first` that a query from `first` on can see.
void sweep(const Tree& tree, Store& store, const Filed& s, const Filed& q, int32_t first,
           int32_t last, uint8_t* below) {
  for (int32_t t = first; t <= last; ++t) {
    // The walks of a time start with reads scattered over the whole tree: the chain steps
    // of both ends, then the store's entries for the ranges on those chains. Start them in
    // a pipeline, the steps two times ahead and the entries one time ahead, so that they
    // arrive while this time is worked on.
    if (t + 2 <= last) {
      for (const auto& [events, count] : {s.bucket(t + 2), q.bucket(t + 2)}) {
        prefetch_ends(tree, events, count);
      }
    }
    if (t + 1 <= last) {
      for (const auto& [events, count] : {s.bucket(t + 1), q.bucket(t + 1)}) {
        prefetch_first_ranges(tree, store, events, count);
      }
    }
    const auto [raised, raises] = s.bucket(t);
    if (raises > 0) raise_paths(tree, store, raised, raises);
    const auto [asked, asks] = q.bucket(t);
    if (asks > 0) answer_paths(tree, store, asked, asks, t, below);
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
  const size_t count = s.start[idx(first)];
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

std::vector<int32_t> plan_parts(const Filed& s, const Filed& q, size_t wanted) {
  std::vector<int32_t> firsts = {kFirstTime};
  if (wanted <= 1) return firsts;
  // carried[a]: the updates that a part beginning at a applies first, those before a with a
  // value of a or more, counted by adding each update's times t + 1 .. value up.
  std::vector<int64_t> carried(kBuckets + 1, 0);
  for (int32_t t = kFirstTime; t <= kLastTime; ++t) {
    const auto [events, count] = s.bucket(t);
    for (size_t i = 0; i < count; ++i) {
      const int32_t reach = std::min(events[i].val, kLastTime);
      if (reach > t) {
        ++carried[idx(t) + 1];
        --carried[idx(reach) + 1];
      }
    }
  }
  for (size_t a = 1; a < carried.size(); ++a) carried[a] += carried[a - 1];
  const auto own = [&](int32_t a, int32_t b) {
    return static_cast<int64_t>(s.between(a, b) + q.between(a, b));
  };
  // Whether parts of at most `most` work each can cover all times; fills `cuts` if so.
  const auto cover = [&](int64_t most, std::vector<int32_t>& cuts) {
    cuts.clear();
    int32_t a = kFirstTime;
    while (a <= kLastTime) {
      if (cuts.size() == wanted || carried[idx(a)] + own(a, a) > most) return false;
      cuts.push_back(a);
      int32_t b = a;
      // Times are added one by one; a part's work only grows with them.
      while (b < kLastTime && carried[idx(a)] + own(a, b + 1) <= most) ++b;
      a = b + 1;
    }
    return true;
  };
  int64_t low = 0;  // too little for `wanted` parts
  int64_t high = own(kFirstTime, kLastTime);  // one part does it all
  std::vector<int32_t> cuts;
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (cover(mid, cuts) ? high : low) = mid;
  }
  cover(high, cuts);
  return cuts;
}

Filed file_updates(const std::vector<Update>& updates, const std::vector<int32_t>& position,
                   size_t shares) {
  return file_by_time(updates, [&](const Update& u, size_t) {
    return P{position[idx(u.p.fr)], position[idx(u.p.to)], u.p.val};
  }, shares);
}

Filed file_queries(const std::vector<Query>& queries, const std::vector<int32_t>& position,
                   size_t shares) {
  return file_by_time(queries, [&](const Query& e, size_t i) {
    return P{position[idx(e.fr)], position[idx(e.to)], static_cast<int32_t>(i + 1)};
  }, shares);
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
