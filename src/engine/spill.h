// Events kept on disk instead of in memory: written by spans of times to a temporary file,
// read back a span at a time.
#ifndef PATHCLEAR_SPILL_H_
#define PATHCLEAR_SPILL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/table.h"

namespace pathclear {

// A query as spilled: where it stands among all the queries, beside what it asks.
struct SpilledQuery {
  Query query;
  int32_t ordinal;  // from 1, in input order
};

// The events of a run, cut by their times into `spans` spans of equal length over the
// times of the sweep, each span's updates and queries written in blocks to one temporary
// file and read back whole. Events outside the sweep's times are not taken: they change no
// answer.
//
// The file is made in the directory `dir` and unlinked at once, so that nothing is left of
// it however the process ends, a signal or a crash included; its blocks are found by an
// index kept in memory. Memory: a block of each kind per span, and the index.
class Spill {
 public:
  // Opens the file in `dir` (the caller's $TMPDIR, or /tmp). Requires spans >= 1 and
  // block_events >= 1. Throws a Failure of kind kCannotWrite, naming `dir`, when no file can
  // be made there.
  Spill(const std::string& dir, size_t spans, size_t block_events);
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  ~Spill();

  // Takes an update at a time of the sweep, or a query with its ordinal; anything else is
  // skipped. Throws a Failure of kind kCannotWrite when a block cannot be written (the
  // disk full, say), naming the directory and what was written so far.
  void add(const Update& update);
  void add(const Query& query, int32_t ordinal);
  // Writes what the blocks hold; after it, only reads. Throws as add() does.
  void finish();

  size_t spans() const { return spans_; }
  // The events of span k (0 <= k < spans()), each kind in the order they were added.
  size_t updates_in(size_t k) const { return updates_.counts[k]; }
  size_t queries_in(size_t k) const { return queries_.counts[k]; }
  // The times of span k: first_time(k) .. first_time(k + 1) - 1.
  int32_t first_time(size_t k) const;
  // Appends the events of span k to `updates` and `queries`. Throws a Failure of kind
  // kCannotRead when the file cannot be read back.
  void read_span(size_t k, Table<Update>& updates, Table<SpilledQuery>& queries) const;
  // The bytes written to the file so far.
  size_t bytes() const { return bytes_; }

 private:
  // Where a written block lies in the file.
  struct Block {
    size_t offset;  // its first byte
    size_t count;   // the events in it
  };
  // The events of one kind (Update or SpilledQuery), per span: the block filling, the
  // blocks written, in order, and the count of events taken.
  template <class Event>
  struct Stream {
    std::vector<std::vector<Event>> filling;
    std::vector<std::vector<Block>> written;
    std::vector<size_t> counts;
  };

  size_t span_of(int32_t t) const;
  // Takes `event` into span k of `stream`, writing the span's block out once full.
  template <class Event>
  void take(Stream<Event>& stream, size_t k, const Event& event);
  // Writes what span k of `stream` holds as a block, and lets its memory go.
  template <class Event>
  void flush(Stream<Event>& stream, size_t k);
  // Appends the events of span k of `stream` to `into`.
  template <class Event>
  void read_back(const Stream<Event>& stream, size_t k, Table<Event>& into) const;

  std::string dir_;
  int fd_ = -1;
  size_t spans_;
  size_t block_events_;
  Stream<Update> updates_;
  Stream<SpilledQuery> queries_;
  size_t bytes_ = 0;
};

// The directory a run spills to: $TMPDIR when set and not empty, else /tmp.
std::string spill_directory();

}  // namespace pathclear

#endif  // PATHCLEAR_SPILL_H_
