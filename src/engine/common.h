// Types, constants and small helpers shared by every room of the program.
#ifndef PATHCLEAR_COMMON_H_
#define PATHCLEAR_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/fault.h"

namespace pathclear {

// The sweep visits exactly these times; events at other times are kept but never reached.
inline constexpr int32_t kFirstTime = 1;
inline constexpr int32_t kLastTime = 100000;

// True when an event at time t is reached by the sweep.
inline bool in_sweep(int32_t t) { return t >= kFirstTime && t <= kLastTime; }

// True for an update at time t raising to `value` that can block some query: one at a time
// of the sweep, with a value of at least its time. The others are read and passed over.
inline bool can_block(int32_t t, int32_t value) { return in_sweep(t) && value >= t; }

// A thread count that asks for every CPU the process may run on, within its cgroup's quota
// of CPU time and kMostThreads; the plan settles it (plan_run()).
inline constexpr int kEveryCpu = -1;

// A signed count or id as a table index. Requires i >= 0.
inline size_t idx(int64_t i) { return static_cast<size_t>(i); }

// Frees the memory of a table that is no longer needed (clearing it would keep its capacity).
template <class T, class Allocator>
void release(std::vector<T, Allocator>& table) {
  std::vector<T, Allocator>().swap(table);
}

// An undirected edge between two node ids.
struct Edge {
  int32_t x;  // one endpoint
  int32_t y;  // the other endpoint
};

// An event as filed for the sweep: an update or a query between two nodes, each given by
// its position in the tree's layout.
struct P {
  int32_t fr;   // position of the first node
  int32_t to;   // position of the second node
  int32_t val;  // an update's raise value; a query's 1-based ordinal in the input
};

// The sizes from which the program takes another way to do a job. Every way gives the same
// results; the larger inputs only get there faster. Tests lower them (see kAllGatesOpen) so
// that small inputs go every way.
struct SizeGates {
  size_t block_bytes = size_t{1} << 20;  // the reader's block; tokens near its end are read
                                         // byte by byte
  int32_t pieces_from = 1 << 12;         // nodes from which a tree of few leaves is rooted
                                         // in pieces,
  int32_t leaves_per_piece = 64;         // when it has fewer than one leaf per this many
                                         // nodes,
  int32_t cut_every = 32;                // cut at every this-many-th edge inside a chain
  int32_t interleave_from = 1 << 18;     // nodes from which the paths of one time are walked
                                         // interleaved,
  int32_t lanes = 16;                    // this many at once (1 to kMaxLanes)
  int32_t overlap_from = 1 << 16;        // nodes from which a run of several threads lays
                                         // the tree out while the events are read
  size_t split_from = size_t{1} << 16;   // events from which the default run cuts the sweep
                                         // into parts
  size_t events_per_part = 4096;         // the sweep has at most one part per this many
                                         // events, however many threads are allowed
  int32_t shared_from = 1 << 18;         // nodes from which the sweep shares a store among
                                         // threads (on a smaller tree one thread is faster)
  int32_t chain_bound = 4;               // the sweep may be split by time instead when
                                         // the longest chain holds a this-many-th of the
                                         // positions or more (0: never),
  int32_t largest_part_eighths = 5;      // and the largest part of the split carries at
                                         // most this many eighths of the events' work
  int32_t shared_work_eighths = 24;      // a shared store's thread does this many eighths
                                         // of a part's work per event: the sweep is split
                                         // by time when its largest part carries less
  size_t shared_batch = size_t{1} << 18;  // events the sweep on one shared store takes in
                                          // per batch at most, and at most one per
  size_t nodes_per_batch_event = 16;      // this many nodes (at least 1), but
  size_t least_batch = 4096;              // this many at least, which bounds its memory,
  size_t most_batches = size_t{1} << 16;  // unless that makes more batches than this (at
                                          // least 1): each costs two waits of all threads
  size_t first_batch = 4096;              // the shared store's first batch, before the
                                          // ranges an event has are known
  size_t least_range_budget = size_t{1} << 16;  // the ranges a batch may hold, one per two
                                                // nodes but at least this many
  size_t carry_batch = 16;               // updates a later part takes in per batch (1 to
                                         // kMaxCarryBatch)
  size_t store_bytes_per_event = 512;    // the bytes of a part's store that the plan of the
                                         // parts charges as one event's work
                                         // (kStoresCostNothing: none)
  int32_t plain_run = 16;                // the store keeps plain marks for runs of at most
                                         // this many positions
  size_t chunked_from = size_t{1} << 20; // bytes of a regular file from which it is parsed
                                         // in chunks side by side,
  size_t chunk_bytes = size_t{1} << 18;  // chunks of this many bytes (at least 1),
  size_t most_chunks = size_t{1} << 16;  // or larger, so that a file is cut into at most
                                         // this many (at least 1): each chunk hands its
                                         // count on to the next, a wait for every one
  size_t share_from = size_t{1} << 16;   // edges or events from which a pass over them (the
                                         // node records, the filing by time) is shared
                                         // among threads, each taking at least this many
  size_t peel_round_least = 4096;        // leaves from which the rooting removes them in
                                         // rounds in parallel, when it has several threads
  size_t subtrees_per_thread = 8;        // the layout hands each thread subtrees of at most
                                         // n / (this times the threads) nodes to place,
  size_t placed_above_share = 64;        // while at most one node in this many lies above
                                         // them (0: never); otherwise one thread places all
  size_t heads_slice_least = 4096;       // positions a slice of the chain heads' count
                                         // takes at least
  // --- The layout on several threads, for trees of long chains (to be folded in with the
  // layout's fields above).
  size_t pieces_slice_least = 4096;     // nodes of a round of the peeling, of the pieces,
                                         // or edges to cut from which the passes of a tree in
                                         // pieces go in slices side by side, each taking at
                                         // least this many
  size_t sliced_children_most = 64;      // parents of at most this many children have them
                                         // placed from slices of the edges; a parent of more
                                         // by one thread that reads every edge
  int32_t peel_lanes = 8;                // chains the peeling follows at once on one thread
                                         // (1 to kMaxLayoutLanes)
  int32_t turn_lanes = 8;                // pieces whose way is turned at once on one thread
                                         // (1 to kMaxLayoutLanes)
  size_t subtree_bundle = 256;           // subtrees handed out together to place, at most
  size_t leaves_held = 256;              // new leaves a thread of the rounds holds before
                                         // writing them out (1 to kMaxLeavesHeld)
  size_t pieces_rooted_from = 4096;      // pieces from which the tree they form is rooted
                                         // by the layout's own peeling, on several threads,
                                         // rather than searched on one
  size_t beside_chunks_from = 3;         // threads from which the layout runs beside the
                                         // reading of events parsed in chunks (on fewer it
                                         // would have one thread, while the reading is short)
  // --- End of the layout's fields on several threads.
  size_t load_from = size_t{1} << 16;   // nodes and events from which a run left to choose
                                         // its threads takes only the CPUs that other work
                                         // leaves idle (kAllGatesOpen leaves this one as it
                                         // is: the load is the machine's, and tests that
                                         // count threads must not hang on it)
  int32_t progress_after_ms = 1000;      // how long a run goes on, in milliseconds, before
                                         // the progress line shows unasked on a terminal (a
                                         // run that long has a large input)
  int32_t progress_every_ms = 100;       // the least time between drawings of the line
  int32_t scan_updates = 32;             // --explain looks for the update behind a mark by
                                         // trying the updates of that value one by one when
                                         // there are at most this many; on a store otherwise
};

// A store_bytes_per_event that charges nothing for a part's store.
inline constexpr size_t kStoresCostNothing = std::numeric_limits<size_t>::max();

// The most walks walk_all() keeps in flight, and the largest batch of carried updates.
inline constexpr int32_t kMaxLanes = 16;
inline constexpr size_t kMaxCarryBatch = 16;
// The most chains or ways the layout follows at once on one thread, and the most new leaves
// a thread of its rounds holds.
inline constexpr int32_t kMaxLayoutLanes = 16;
inline constexpr size_t kMaxLeavesHeld = 256;

// Every gate open at the smallest sizes: each switch takes its other way wherever it can,
// and the ways it has a choice of (block ends, lanes, batches) come up often.
inline constexpr SizeGates kAllGatesOpen = {
    .block_bytes = 193,
    .pieces_from = 2,
    .leaves_per_piece = 2,
    .cut_every = 2,
    .interleave_from = 1,
    .lanes = 3,
    .overlap_from = 1,
    .split_from = 1,
    .events_per_part = 1,
    .shared_from = 1,
    .chain_bound = 2,
    .largest_part_eighths = 8,
    .shared_batch = 5,
    .nodes_per_batch_event = 1,
    .least_batch = 1,
    .most_batches = 512,
    .first_batch = 2,
    .least_range_budget = 4,
    .carry_batch = 2,
    .store_bytes_per_event = kStoresCostNothing,
    .plain_run = 2,
    .chunked_from = 1,
    .chunk_bytes = 7,
    .most_chunks = 512,
    .share_from = 1,
    .peel_round_least = 2,
    .subtrees_per_thread = 8,
    .placed_above_share = 1,
    .heads_slice_least = 1,
    .pieces_slice_least = 1,
    .sliced_children_most = 2,
    .peel_lanes = 3,
    .turn_lanes = 2,
    .subtree_bundle = 2,
    .leaves_held = 2,
    .pieces_rooted_from = 2,
    .beside_chunks_from = 2,
    .progress_after_ms = 0,
    .scan_updates = 0,
};

}  // namespace pathclear

#endif  // PATHCLEAR_COMMON_H_
