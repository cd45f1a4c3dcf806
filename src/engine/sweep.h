// The sweep over times on mark stores of its own: each part of times on a thread, its store
// first given the earlier updates it can see.
#ifndef PATHCLEAR_SWEEP_H_
#define PATHCLEAR_SWEEP_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/common.h"
#include "engine/filing.h"
#include "engine/table.h"
#include "engine/tree.h"

namespace pathclear {

class Store;

// Hears, from the thread of a part of the sweep, of the queries of one time just answered:
// the store as it stands at time t, the `count` queries of that time (first position, second
// position, ordinal) and the answers, per query ordinal - 1. Parts answer disjoint queries.
using AnswerWatch = std::function<void(const Store& store, int32_t t, const P* queries,
                                       size_t count, const uint8_t* below)>;

// Sweeps times first..last on `store`: at each time applies that time's updates, then
// answers its queries into below (per query ordinal - 1, 1 for "YES"). Requires the store to
// hold every update before `first` that a query from `first` on can see. Times before the
// first event and after the last change nothing and are skipped. The walks of a busy time
// are started early: the chain steps of its events two busy times ahead, the store's
// entries of their first ranges one busy time ahead. Adds the times swept to `swept`, when
// not null, once `tell_every` times or more have gone by and at the end. Tells `watch`, when
// set, of each time's queries once they are answered. Each busy time begins at a stop point
// of the tree's pool, where the sweep may end early (see ThreadPool::stop_here()).
void sweep(const Tree& tree, Store& store, const Filed& s, const Filed& q, int32_t first,
           int32_t last, uint8_t* below, std::atomic<int64_t>* swept = nullptr,
           int32_t tell_every = SweepGates{}.tell_swept_every, const AnswerWatch& watch = {});

// Sweeps every time of the sweep on `tree` (laid out for walks) and returns one answer per
// query ordinal - 1 of the `queries` queries: 1 for "YES", 0 for "NO". At each time every
// update is applied before any query is answered; a query outside the sweep's times is
// never reached and keeps "NO".
// The sweep is cut into at most `wanted` (>= 1) parts of times of about equal work, swept
// side by side, `settings.parts_at_once` at a time, each on a store of its own whose chains
// begin at `heads` (the tree's chain heads) and whose short chains hold plain marks up to
// `settings.plain_chain` positions. A part needs of the past only the marks at its first
// time: each part's own updates are raised on its store first, every part at once; the
// largest of those of the parts before it (a running maximum, position by position) become
// its marks, and its queries meet them. No part takes in another's updates.
// Fails with std::bad_alloc when a store cannot be had: the plan of the run keeps the stores
// at once to as many as the memory holds (see plan_sweep()). Sets *parts_run, when given, to
// the number of parts it ran. The answers do not depend on the parts. When `times_swept` is
// not null, the parts add to it the times they have swept as they go, every so many times.
// `watch`, when set, hears of every time's queries once they are answered, with the store
// holding every mark of that time. `marks`, when given, holds one mark per position (of
// tree.size()) carried in from updates before every event of `s` and `q`, as an earlier
// sweep_all() over earlier times left them; it is left with the marks carried out, those
// and the largest raises of `s`.
std::vector<uint8_t> sweep_all(const Tree& tree, std::span<const int32_t> heads,
                               const Filed& s, const Filed& q, size_t queries, size_t wanted,
                               const SweepGates& settings, size_t* parts_run = nullptr,
                               std::atomic<int64_t>* times_swept = nullptr,
                               const AnswerWatch& watch = {}, Table<int32_t>* marks = nullptr);

}  // namespace pathclear

#endif  // PATHCLEAR_SWEEP_H_
