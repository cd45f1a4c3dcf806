// The sizes from which the stages of a run take their other methods, grouped by stage.
#ifndef PATHCLEAR_SIZE_GATES_H_
#define PATHCLEAR_SIZE_GATES_H_

#include <cstddef>
#include <cstdint>
#include <limits>

namespace pathclear {

// Every method gives the same results; the larger inputs only get there faster. Tests lower
// the sizes (see kAllGatesOpen) so that small inputs take every method. Each group below is
// what its stage takes, as it is; the default of every size is here and nowhere else.

// The reading of the input: in order, in blocks, or a regular file in chunks side by side.
struct ReadingGates {
  size_t block_bytes = size_t{1} << 20;  // the reader's block (at least 1); tokens near its
                                         // end are read byte by byte
  size_t chunked_from = size_t{1} << 20;  // bytes of a regular file (from the file offset)
                                          // from which it is parsed in chunks side by side,
  size_t chunk_bytes = size_t{1} << 18;   // chunks of this many bytes (at least 1),
  size_t most_chunks = size_t{1} << 16;   // or larger, so that a file is cut into at most
                                          // this many (at least 1): each chunk hands its
                                          // count on to the next, a wait for every one
  size_t window_bytes = size_t{2} << 20;  // the events of a regular file that a run keeps on
                                          // disk are parsed side by side in windows of this
                                          // many bytes (at least 1), or as many more as end
                                          // a token; a window and its rows are all they hold
};

// The most walks walk_all() keeps in flight.
inline constexpr int32_t kMaxLanes = 16;

// The tree's layout (the rooting, the numbering) and the walks along its paths.
struct LayoutGates {
  int32_t pieces_from = 1 << 12;     // nodes from which a tree of few leaves is rooted in
                                     // pieces,
  int32_t leaves_per_piece = 64;     // when it has fewer than one leaf per this many nodes,
  int32_t cut_every = 32;            // cut at every this-many-th edge inside a chain
  size_t peel_round_least = 4096;    // leaves from which the rooting removes them in rounds
                                     // in parallel, when it has several threads
  size_t subtrees_per_thread = 8;    // the layout hands each thread subtrees of at most
                                     // n / (this times the threads) nodes to place,
  size_t placed_above_one_in = 64;   // while at most one node in this many lies above them
                                     // (0: never); otherwise one thread places all
  size_t heads_slice_least = 4096;   // positions a slice of the chain heads' count takes at
                                     // least
  int32_t interleave_from = 1 << 18;  // nodes from which the paths of one time are walked
                                      // interleaved,
  int32_t lanes = 16;                 // this many at once (1 to kMaxLanes)
  // The layout on several threads, for trees of long chains.
  size_t pieces_slice_least = 4096;   // nodes of a round of the peeling, of the pieces, or
                                      // edges to cut from which the passes of a tree in
                                      // pieces go in slices side by side, each taking at
                                      // least this many
  size_t sliced_children_most = 64;   // parents of at most this many children have them
                                      // placed from slices of the edges; a parent of more
                                      // by one thread that reads every edge
  int32_t peel_lanes = 8;             // chains the peeling follows at once on one thread
                                      // (1 to kMaxLayoutLanes)
  int32_t turn_lanes = 8;             // pieces whose trail is turned at once on one thread
                                      // (1 to kMaxLayoutLanes)
  size_t subtree_bundle = 256;        // subtrees handed out together to place, at most
  size_t leaves_held = 256;           // new leaves a thread of the rounds holds before
                                      // writing them out (1 to kMaxLeavesHeld)
  size_t pieces_rooted_from = 4096;   // pieces from which the tree they form is rooted by
                                      // the layout's own peeling, on several threads,
                                      // rather than searched on one
};

// The most chains or trails the layout follows at once on one thread, and the most new leaves
// a thread of its rounds holds.
inline constexpr int32_t kMaxLayoutLanes = 16;
inline constexpr size_t kMaxLeavesHeld = 256;

// The largest batch of carried updates.
inline constexpr size_t kMaxCarryBatch = 16;

// The sweep on stores of its own, and the layout of every store the sweep and --explain's
// search make.
struct SweepGates {
  int32_t plain_chain = 16;          // the store keeps plain marks for chains of at most
                                     // this many positions
  size_t carry_batch = 16;           // updates a part raises per batch to hand them on (1 to
                                     // kMaxCarryBatch)
  size_t parts_at_once = 0;          // parts of times swept at once, each on a store of its
                                     // own (0: all); more are swept in waves
  size_t carry_slices_per_part = 4;  // slices of positions per part that hand the marks on
                                     // from part to part side by side,
  size_t carry_slice_least = size_t{1} << 14;  // of at least this many positions each
  int32_t tell_swept_every = 1024;   // times a part sweeps between its counts for progress
};

// The sweep on one shared store: its batches and how its threads share the positions.
struct SharedGates {
  size_t most_batch = size_t{1} << 18;    // events a batch takes in at most, and at most one
                                          // per
  size_t nodes_per_batch_event = 16;      // this many nodes (at least 1), but
  size_t least_batch = 4096;              // this many at least, which bounds its memory,
  size_t most_batches = size_t{1} << 16;  // unless that makes more batches than this (at
                                          // least 1): each costs two waits of all threads
  size_t first_batch = 4096;              // the first batch, before the ranges an event has
                                          // are known
  size_t least_range_budget = size_t{1} << 16;  // the ranges a batch may hold, one per two
                                                // nodes but at least this many
  size_t most_regions = 4096;  // the positions are grouped into at most this many regions
                               // (at least 1), which the threads' shares are cut from
  size_t look_ahead = 8;       // ranges a share looks ahead of, to start loading what the
                               // store reads for them
};

// --explain's search for the update behind each blocking mark, after the sweep.
struct SearchGates {
  int32_t scan_updates = 32;  // a mark's value with at most this many updates has them tried
                              // one by one; one with more is worked out on a store
  size_t look_ahead = 8;      // queries and updates ahead of which the search starts loading
                              // what they read
  size_t sort_slice_least = size_t{1} << 14;  // blocked queries or updates from which the
                                              // search sorts and counts them in slices side
                                              // by side, each taking at least this many
  size_t lines_per_buffer = size_t{1} << 15;  // lines worded into an output buffer at once
                                              // (at least 1); a run of more buffers words
                                              // the next while it writes one
};

// The plan's choices of threads and of the sweep's way.
struct PlanGates {
  int32_t overlap_from = 1 << 16;       // nodes from which a run of several threads lays the
                                        // tree out while the events are read
  size_t beside_chunks_from = 3;        // threads from which the layout runs beside the
                                        // reading of events parsed in chunks (on fewer it
                                        // would have one thread, while the reading is short)
  size_t slice_least = size_t{1} << 16;  // edges or events from which a pass over them (the
                                         // nodes' links, the filing by time) is cut into
                                         // slices for threads, each taking at least this many
  size_t split_from = size_t{1} << 16;  // events from which the default run cuts the sweep
                                        // into parts
  size_t events_per_part = 4096;        // the sweep has at most one part per this many
                                        // events, however many threads are allowed
  int32_t shared_from = 1 << 18;        // nodes from which the sweep shares a store among
                                        // threads (on a smaller tree one thread is faster)
  size_t parts_kept_eighths = 6;        // the sweep shares one store among threads instead
                                        // when the memory holds stores for fewer than this
                                        // many eighths of the parts it wants (a part's
                                        // thread gets through more than a thread of the
                                        // shared store, which hands ranges on and waits)
  size_t parts_memory = size_t{256} << 20;  // bytes the stores of the parts beyond the first
                                            // may take, or as much as the run needs at least
                                            // when that is more
  size_t spill_from = std::numeric_limits<size_t>::max();  // events from which a run keeps
                                        // them on disk, not in memory, whatever the room
                                        // (they are always kept there when the memory
                                        // holds the tree but not them; kAllGatesOpen leaves
                                        // this one as it is: --explain and the parse in
                                        // chunks never spill)
  size_t spill_spans = 512;             // spans of times the spilled events are kept in,
  size_t spill_block = 1024;            // in blocks of this many events (at least 1)
  size_t wave_events = std::numeric_limits<size_t>::max();  // events a wave of spans read
                                        // back takes at most, however many the memory holds
  size_t load_from = size_t{1} << 16;   // nodes and events from which a run left to choose
                                        // its threads takes only the CPUs that other work
                                        // leaves idle (kAllGatesOpen leaves this one as it
                                        // is: the load is the machine's, and tests that
                                        // count threads must not hang on it)
};

// The run's thread pool.
struct PoolGates {
  int32_t look_before_sleep_us = 10;  // microseconds a waiting thread looks before it sleeps
};

// The program's progress line.
struct ProgressGates {
  int32_t after_ms = 1000;  // how long a run goes on, in milliseconds, before the line shows
                            // unasked on a terminal (a run that long has a large input)
  int32_t every_ms = 100;   // the least time between drawings of the line
};

// Every size, by the stage that reads it.
struct SizeGates {
  ReadingGates reading;
  LayoutGates layout;
  SweepGates sweep;
  SharedGates shared;
  SearchGates search;
  PlanGates plan;
  PoolGates pool;
  ProgressGates progress;
};

// Every gate open at the smallest sizes: each switch takes its other method wherever it can,
// and the choices it has (block ends, lanes, batches, regions) come up often.
inline constexpr SizeGates kAllGatesOpen = {
    .reading = {.block_bytes = 193,
                .chunked_from = 1,
                .chunk_bytes = 7,
                .most_chunks = 512,
                .window_bytes = 5},
    .layout = {.pieces_from = 2,
               .leaves_per_piece = 2,
               .cut_every = 2,
               .peel_round_least = 2,
               .subtrees_per_thread = 8,
               .placed_above_one_in = 1,
               .heads_slice_least = 1,
               .interleave_from = 1,
               .lanes = 3,
               .pieces_slice_least = 1,
               .sliced_children_most = 2,
               .peel_lanes = 3,
               .turn_lanes = 2,
               .subtree_bundle = 2,
               .leaves_held = 2,
               .pieces_rooted_from = 2},
    .sweep = {.plain_chain = 2,
              .carry_batch = 2,
              .parts_at_once = 2,
              .carry_slices_per_part = 3,
              .carry_slice_least = 1,
              .tell_swept_every = 1},
    .shared = {.most_batch = 5,
               .nodes_per_batch_event = 1,
               .least_batch = 1,
               .most_batches = 512,
               .first_batch = 2,
               .least_range_budget = 4,
               .most_regions = 3,
               .look_ahead = 1},
    .search = {.scan_updates = 0, .look_ahead = 1, .sort_slice_least = 1, .lines_per_buffer = 3},
    .plan = {.overlap_from = 1,
             .beside_chunks_from = 2,
             .slice_least = 1,
             .split_from = 1,
             .events_per_part = 1,
             .shared_from = 1,
             .parts_kept_eighths = 8,
             .parts_memory = 1,
             .spill_spans = 7,
             .spill_block = 2,
             .wave_events = 5},
    .pool = {.look_before_sleep_us = 0},
    .progress = {.after_ms = 0},
};

}  // namespace pathclear

#endif  // PATHCLEAR_SIZE_GATES_H_
