#include "engine/sweep.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <new>
#include <optional>

#include "engine/path.h"
#include "engine/store.h"
#include "engine/tasks.h"
#include "engine/time_parts.h"

namespace pathclear {

namespace {

// The sweep tells how far it is after every this many times.
constexpr int32_t kTellSweptEvery = 1024;

// Sweeps times first..last on `store`: at each time applies that time's updates, then
// answers its queries into below (per query ordinal - 1, 1 for "YES"). Requires the store to
// hold every update before `first` that a query from `first` on can see. Times before the
// first event and after the last change nothing and are passed over. Adds the times swept
// to `swept`, when not null, every kTellSweptEvery times and at the end. Tells `watch`,
// when set, of each time's queries once they are answered. Each busy time begins at a stop
// point of the tree's pool, where the sweep may end early (see ThreadPool::stop_here()).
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
    if (stop_here(tree.pool())) return;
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
// least its own time. Each batch begins at a stop point, where it may end early.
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
    if (stop_here(tree.pool())) return;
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

std::vector<uint8_t> sweep_all(const Tree& tree, std::span<const int32_t> heads,
                               const Filed& s, const Filed& q, size_t queries, size_t wanted,
                               const SweepSettings& settings, size_t* parts_run,
                               std::atomic<int64_t>* times_swept, const AnswerWatch& watch) {
  assert(wanted >= 1);
  // What the sweep needs besides the stores is had first, so that the stores may take what
  // is left.
  std::vector<uint8_t> ans(queries, 0);  // per query ordinal - 1: 1 for "YES"
  std::vector<int32_t> firsts = {kFirstTime};
  int64_t part_charge = 0;
  if (wanted > 1) {
    const size_t store_bytes = Store::bytes_for(tree.size(), heads, settings.plain_run);
    const size_t per_event = std::max<size_t>(settings.store_bytes_per_event, 1);
    part_charge = static_cast<int64_t>(store_bytes / per_event);
    firsts = plan_parts(s, q, wanted, part_charge);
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
