#include "engine/sweep.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <new>
#include <optional>

#include "engine/path.h"
#include "engine/store.h"
#include "engine/tasks.h"
#include "engine/table.h"
#include "engine/time_parts.h"

namespace pathclear {

namespace {

// Applies to `store` the updates s.events[begin .. end - 1], raises commuting, so that the
// store holds the largest raise of each position among them. Each batch begins at a stop
// point, where it may end early.
void raise_all(const Tree& tree, Store& store, const Filed& s, size_t begin, size_t end,
               size_t batch) {
  // Gathered into small batches that go through the pipeline of sweep(), a batch standing for
  // a time: the chain steps of a batch are requested two batches ahead, its first ranges one
  // batch ahead.
  batch = std::clamp<size_t>(batch, 1, kMaxCarryBatch);
  const P* const events = s.events.data();
  const auto batch_at = [&](size_t i) { return events + begin + i * batch; };
  const auto size_of = [&](size_t i) { return std::min(batch, end - begin - i * batch); };
  const size_t batches = (end - begin + batch - 1) / batch;
  for (size_t i = 0; i < std::min<size_t>(batches, 2); ++i) {
    prefetch_ends(tree, batch_at(i), size_of(i));
  }
  if (batches > 0) prefetch_first_ranges(tree, store, batch_at(0), size_of(0));
  for (size_t i = 0; i < batches; ++i) {
    if (stop_here(tree.pool())) return;
    if (i + 2 < batches) prefetch_ends(tree, batch_at(i + 2), size_of(i + 2));
    if (i + 1 < batches) prefetch_first_ranges(tree, store, batch_at(i + 1), size_of(i + 1));
    raise_paths(tree, store, batch_at(i), size_of(i));
  }
}

// Answers again, on `store` holding the marks carried into the part of times first..last,
// the queries of those times that its own sweep left "YES": such a query is "NO" when the
// carried marks on its path reach its time.
void answer_carried(const Tree& tree, const Store& store, const Filed& q, int32_t first,
                    int32_t last, uint8_t* below) {
  constexpr size_t kBatch = 256;  // queries gathered for one call of answer_paths()
  std::array<P, kBatch> open{};
  for (size_t k = q.index_of(first); k < q.times.size() && q.times[k] <= last; ++k) {
    if (stop_here(tree.pool())) return;
    size_t held = 0;
    for (size_t i = q.start[k]; i < q.start[k + 1]; ++i) {
      const P& query = q.events[i];
      if (below[idx(query.val) - 1] == 0) continue;
      open[held++] = query;
      if (held == kBatch) {
        answer_paths(tree, store, open.data(), held, q.times[k], below);
        held = 0;
      }
    }
    if (held > 0) answer_paths(tree, store, open.data(), held, q.times[k], below);
  }
}

// The positions of one slice of the hand-on of marks between the stores of a wave.
struct CarrySlice {
  int32_t first;  // its first position
  int32_t last;   // its last
};

// Cuts positions 1..n into at most `wanted` slices of at least `least` positions each (one
// at least), each beginning where Store::carry() may begin a range.
std::vector<CarrySlice> carry_slices(const Store& store, int32_t n, size_t wanted,
                                     size_t least) {
  const size_t most = std::max<size_t>(idx(n) / std::max<size_t>(least, 1), 1);
  const size_t count = std::clamp<size_t>(wanted, 1, most);
  std::vector<CarrySlice> slices;
  int32_t first = 1;
  for (size_t k = 1; k <= count && first <= n; ++k) {
    const auto cut = static_cast<int32_t>(idx(n) * k / count) + 1;
    const int32_t next = k == count ? n + 1 : store.carry_bound(std::max(cut, first + 1));
    slices.push_back({first, next - 1});
    first = next;
  }
  return slices;
}

// Turns the stores of one wave of parts, each holding the largest raises of its own part,
// into the marks each part begins with: a part's store gets the largest of `carried` (the
// marks carried into the wave; all 0 when empty) and the raises of the parts before it in
// the wave. When `carried` is not empty, it is left with the marks carried out of the wave.
void hand_on_marks(ThreadPool* pool, std::span<std::optional<Store>> stores, int32_t n,
                   Table<int32_t>& carried, size_t slices_wanted, size_t slice_least) {
  // Positions in spans, so that the running maxima stay in the cache while every store
  // goes over them.
  constexpr int32_t kSpan = 1024;
  const std::vector<CarrySlice> slices =
      carry_slices(*stores.front(), n, slices_wanted, slice_least);
  run_tasks(pool, slices.size(), true, [&](size_t k) {
    std::array<int32_t, kSpan + Store::kFan> running{};
    for (int32_t first = slices[k].first; first <= slices[k].last;) {
      const int32_t last =
          std::min(slices[k].last, stores.front()->carry_bound(std::min(first + kSpan, n + 1)) - 1);
      const size_t count = idx(last - first) + 1;
      if (carried.empty()) {
        std::fill_n(running.begin(), count, 0);
      } else {
        std::copy_n(&carried[idx(first) - 1], count, running.begin());
      }
      for (std::optional<Store>& store : stores) store->carry(first, last, running.data());
      if (!carried.empty()) std::copy_n(running.begin(), count, &carried[idx(first) - 1]);
      first = last + 1;
    }
  });
  run_tasks(pool, stores.size(), true, [&](size_t k) { stores[k]->settle(); });
}

}  // namespace

void sweep(const Tree& tree, Store& store, const Filed& s, const Filed& q, int32_t first,
           int32_t last, uint8_t* below, std::atomic<int64_t>* swept, int32_t tell_every,
           const AnswerWatch& watch) {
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
    if (swept != nullptr && t - told >= tell_every) {
      swept->fetch_add(t - told, std::memory_order_relaxed);
      told = t;
    }
  }
  if (swept != nullptr && told < last) swept->fetch_add(last - told, std::memory_order_relaxed);
}

std::vector<uint8_t> sweep_all(const Tree& tree, std::span<const int32_t> heads,
                               const Filed& s, const Filed& q, size_t queries, size_t wanted,
                               const SweepGates& settings, size_t* parts_run,
                               std::atomic<int64_t>* times_swept, const AnswerWatch& watch,
                               Table<int32_t>* marks) {
  assert(wanted >= 1);
  assert(marks == nullptr || marks->size() == idx(tree.size()));
  // What the sweep needs besides the stores is had first, so that the stores may take what
  // is left.
  std::vector<uint8_t> ans(queries, 0);  // per query ordinal - 1: 1 for "YES"
  // With a watch, a part raises its updates twice: once to hand them on, once as it sweeps.
  const std::vector<int32_t> firsts = wanted > 1 ? even_parts(s, q, wanted, watch ? 2 : 1)
                                                 : std::vector<int32_t>{kFirstTime};
  const size_t parts = firsts.size();
  const size_t at_once =
      settings.parts_at_once == 0 ? parts : std::min(settings.parts_at_once, parts);
  const int32_t n = tree.size();
  const auto last_of = [&](size_t k) {
    return k + 1 < parts ? firsts[k + 1] - 1 : kLastTime;
  };
  // The marks carried from one wave into the next, when there are several, and from the
  // caller's earlier sweeps when given.
  Table<int32_t> own_marks;
  if (marks == nullptr && at_once < parts) fill_table(own_marks, idx(n), 0, 1, nullptr);
  Table<int32_t>& carried = marks != nullptr ? *marks : own_marks;
  const bool carried_in = marks != nullptr;
  // As many stores at once as the plan of the run has found memory for.
  std::vector<std::optional<Store>> stores(at_once);
  if (parts_run != nullptr) *parts_run = parts;
  ThreadPool* const pool = tree.pool();
  for (size_t wave = 0; wave < parts; wave += at_once) {
    const size_t count = std::min(at_once, parts - wave);
    for (size_t k = 0; k < count; ++k) stores[k].reset();  // the last wave's memory back first
    const std::span<std::optional<Store>> wave_stores(stores.data(), count);
    // Each part's largest raises, found from its own updates alone. Without a watch, each
    // part sweeps its own events here, the queries answered as if nothing came before; a
    // watch must see every mark of a time, so then the part only raises its updates, to
    // sweep once it has the marks carried in. The last part's raises are handed on only to
    // the caller's marks.
    run_tasks(pool, count, true, [&](size_t k) {
      // Made on the part's own thread: writing a store's memory first is much of its cost.
      Store& store = wave_stores[k].emplace(n, heads, settings.plain_chain);
      const size_t part = wave + k;
      if (!watch) {
        sweep(tree, store, s, q, firsts[part], last_of(part), ans.data(), times_swept,
              settings.tell_swept_every, watch);
      } else if (part + 1 < parts || carried_in) {
        raise_all(tree, store, s, s.before(firsts[part]), s.before(last_of(part) + 1),
                  settings.carry_batch);
      }
    });
    if (parts > 1 || carried_in) {
      hand_on_marks(pool, wave_stores, n, carried, count * settings.carry_slices_per_part,
                    settings.carry_slice_least);
    }
    // Each part's queries meet the marks it begins with: swept from them, or, swept
    // already, answered again where their own sweep left them "YES". Each part writes the
    // answers of its own queries only.
    run_tasks(pool, count, true, [&](size_t k) {
      const size_t part = wave + k;
      if (watch) {
        sweep(tree, *wave_stores[k], s, q, firsts[part], last_of(part), ans.data(),
              times_swept, settings.tell_swept_every, watch);
      } else if (part > 0 || carried_in) {
        answer_carried(tree, *wave_stores[k], q, firsts[part], last_of(part), ans.data());
      }
    });
  }
  return ans;
}

}  // namespace pathclear
