// Reading a problem from a regular file in chunks that threads parse in parallel.
#ifndef PATHCLEAR_CHUNKED_INPUT_H_
#define PATHCLEAR_CHUNKED_INPUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/table.h"
#include "engine/thread_pool.h"

namespace pathclear {

// Reads `count` bytes at file offset `at` of `fd` into `to`, retrying interrupted and partial
// reads; false when the file ends first or a read fails. The file offset stays where it is.
bool read_at(int fd, char* to, size_t count, uint64_t at);

// Reads a problem in the stages of ProblemReader, header, edges(), then events(), to the
// same tables, from a regular file cut into chunks, in two passes on several threads, each
// thread taking the next chunk not yet taken into a buffer of its own: the first counts the
// tokens that start in each chunk, one sum over the counts then gives each chunk where its
// integers go, and the second parses them into their places. No thread waits for another
// within a pass. What follows the last query is counted, not parsed.
//
// It words no message: a stage that meets a fault (a token that is not a 32-bit integer, a
// negative count, a node out of range, too few integers, a file that shrinks) says so, and
// the caller reads the input again with ProblemReader from the start, which finds the
// first fault in input order and words it. It does not check that the edges form a tree.
// It reads with pread(), so the file offset stays where it is.
class ChunkedReader {
 public:
  // Takes the input on `fd` from its current offset when `fd` is a regular file of at least
  // gates.chunked_from bytes from there, and reads the header. ready() is false when the
  // input is of another kind or size, its header is faulty or the file is too short for
  // the header's counts. The stages cut the input into chunks as `gates` says, whose
  // chunk_bytes and most_chunks must be 1 at least (plan_run() keeps them so). The
  // stages' threads are `pool`'s (see run_tasks()), which must outlive the reader.
  ChunkedReader(int fd, const ReadingGates& gates, ThreadPool* pool = nullptr);

  // The header is read in windows of this many bytes, so that space before and between its
  // counts costs no memory however long it is.
  static constexpr size_t kHeaderWindow = size_t{1} << 16;

  // True when the header has been read: the stages may be run.
  bool ready() const { return ready_; }

  // Makes the stages add to `counter` the bytes of each chunk they parse, each chunk once,
  // as they go: how far the parse has come, since the file offset never moves. Requires
  // `counter` to outlive the reader; null counts nothing.
  void count_parsed_bytes(std::atomic<int64_t>* counter) { parsed_bytes_ = counter; }

  // The size of the chunks the input is cut into.
  size_t chunk_bytes() const { return chunk_bytes_; }

  // The header's counts. Requires ready().
  const Header& header() const { return header_; }

  // Parses the header's a - 1 edges into `edges`, in input order, on up to `threads`
  // threads; false at a fault among them. Requires ready() and threads >= 1; call once.
  bool edges(Table<Edge>& edges, size_t threads);

  // Parses the updates and the queries into `events` on up to `threads` threads, leaving
  // out the updates that ProblemReader::events() leaves out; false at a fault among them.
  // Sets `to_warn` when the input holds what ProblemReader::events() warns of (an event
  // outside the sweep's times, a token after the last query), which this reader does not
  // locate. Requires edges() to have returned true and threads >= 1; call once.
  bool events(Events& events, size_t threads, bool& to_warn);

 private:
  // A buffer that holds bytes [from, to) of the input.
  struct Bytes {
    Table<char> data;        // the bytes, a mapping of their own from 64 KiB, so that the
                             // buffers that come and go with the threads leave no holes
    size_t from = 0;         // input offset of data[0]
    size_t to = 0;           // input offset one past the last byte held
  };

  // Reads bytes [lo, hi) of the input into `bytes`, and on past hi up to a separator or
  // the end of the input, so that every token that begins before hi ends inside. Requires
  // lo < hi <= size_. False when the file now holds fewer bytes than at the start.
  bool load(size_t lo, size_t hi, Bytes& bytes) const;

  // True when a token follows the last query's last integer. Requires the events to have
  // been parsed.
  bool more_after_events() const;

  // Where chunk i lies in the input: [lo, hi), read from read_from (the byte before lo, but
  // for the first chunk).
  struct Span {
    size_t lo;
    size_t hi;
    size_t read_from;
  };
  Span span_of(size_t i) const;
  // Adds to *parsed_bytes_, if any, half of the chunk's bytes: the first half once it is
  // counted, the other once it is parsed (or skipped).
  void tell_parsed(const Span& chunk, bool counted) const;

  // Counts the tokens of every chunk on up to `threads` threads, each taking the next chunk
  // not yet taken, then sums them up into first_token_. When the file now holds fewer bytes
  // than at the start, the chunks from the first it cannot read count no tokens.
  void count_chunks(size_t threads);

  // Reads the header; false at a fault.
  bool read_header();

  // Parses the integers from number `from` to before `to`, numbered among all the tokens of
  // the input, into the tables on up to `threads` threads, taking the chunks from the one
  // where integer `from` lies; false at a fault or when the input holds fewer than `to`
  // tokens.
  bool parse(uint64_t from, uint64_t to, size_t threads);

  int fd_;                    // the input
  uint64_t base_ = 0;         // file offset of the input's first byte
  size_t size_ = 0;           // bytes of input, as the file was at the start
  size_t chunk_bytes_;        // the size of a chunk
  ThreadPool* pool_;          // whose threads the stages go on
  std::atomic<int64_t>* parsed_bytes_ = nullptr;  // where the bytes parsed are added up
  size_t chunks_counted_ = 0;  // the chunks before this one are wholly in *parsed_bytes_
  bool ready_ = false;        // the header has been read
  Header header_{};           // the header's counts
  uint64_t updates_from_ = 0;  // the number of the first update's first integer
  uint64_t end_ = 0;           // one past the number of the last query's last integer
  bool counted_ = false;        // the tokens of every chunk have been counted
  std::vector<uint64_t> first_token_;  // per chunk, the number of its first token once
                                       // counted; then the number of all of them
  Edge* edges_to_ = nullptr;        // where the edges go
  Update* updates_to_ = nullptr;    // where the updates go, before they are sifted
  Query* queries_to_ = nullptr;     // where the queries go
};

}  // namespace pathclear

#endif  // PATHCLEAR_CHUNKED_INPUT_H_
