// The sweep on several threads over one mark store: each thread walks a share of the
// events, and each applies the ranges that fall on the chains it owns.
#ifndef PATHCLEAR_SHARED_SWEEP_H_
#define PATHCLEAR_SHARED_SWEEP_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/common.h"
#include "engine/sweep.h"
#include "engine/tree.h"

namespace pathclear {

// The answers of sweep_all() with the same tree, heads and events, found on `threads` (>= 1)
// threads that share one store, whose chains of at most `plain_chain` positions keep plain
// marks, instead of each sweeping times of its own.
//
// The events are taken in the sweep's order (by time; at each time the updates, then the
// queries) in batches of at most `gates.most_batch` events, and at most one per
// gates.nodes_per_batch_event nodes, unless that makes more than `gates.most_batches`
// batches; each batch after the first is sized for about one
// range per two nodes, from the ranges an event had in the batch before. Each batch goes in
// two steps, every thread working in both:
//  1. Its events are walked, slices of it in parallel, into the ranges of positions on
//     their paths. A query whose path already meets a mark of its time or more in the store,
//     as the batches before left it, is answered "NO" there and then; any other is answered
//     "YES" for now. Each range is handed to the share of the chains that holds it.
//  2. The shares are worked in parallel, each on its own chains only, its ranges in the
//     sweep's order: an update's range is raised, and a query whose range meets a mark of its
//     time or more is answered "NO".
// A query is "YES" when none of its ranges meets such a mark, as the marks of one chain
// depend on that chain's ranges alone. A share is a span of whole regions, at most
// gates.most_regions of equal length; the shares are cut anew after every batch, so that
// each holds about as many of the ranges of the batch before as the others.
//
// Requires the store's chains, `heads`, to be the tree's chain heads. Adds the times swept to
// `times_swept`, when not null, once a batch is done. Fails with std::bad_alloc when memory
// runs short; the answers do not depend on `threads` nor on how many of them the system
// lets it start.
std::vector<uint8_t> sweep_shared(const Tree& tree, std::span<const int32_t> heads,
                                  const Filed& s, const Filed& q, size_t queries,
                                  size_t threads, int32_t plain_chain, const SharedGates& gates,
                                  std::atomic<int64_t>* times_swept = nullptr);

// What sweep_shared() takes beside its store, at most, on a tree of n positions with
// `events` events and `threads` threads, by `gates`: the lists of ranges that each slice of a batch
// hands each share, each a mapping of its own from the start, and grown to hold a batch's
// ranges (twice over, as a list grows by doubling).
size_t shared_sweep_bytes(int32_t n, size_t events, size_t threads,
                          const SharedGates& gates);

}  // namespace pathclear

#endif  // PATHCLEAR_SHARED_SWEEP_H_
