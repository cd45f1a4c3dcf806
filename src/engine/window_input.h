// Reading the events of a regular file in windows of bytes, each parsed by threads side by side.
#ifndef PATHCLEAR_WINDOW_INPUT_H_
#define PATHCLEAR_WINDOW_INPUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/size_gates.h"
#include "engine/table.h"
#include "engine/thread_pool.h"

namespace pathclear {

// Reads the updates and the queries of a regular file in windows of at most
// gates.window_bytes bytes (or as many more as end a token), in input order: each window is
// read, cut into one slice per thread, its tokens counted per slice, and the slices parsed
// into rows where the counts put them, on the threads of a pool. The rows of the members a
// window holds whole are handed on in input order, while the pool reads and parses the
// next window into a second set of buffers; a member that a window's end cuts goes on
// into the next. Its memory is two windows and their rows (bytes_needed()), whatever the
// input.
//
// Like ChunkedReader, it words no message. At a fault (a token that is not a 32-bit
// integer, a node out of range, too few integers, a file that shrinks), at an event outside
// the sweep's times and at a token after the last query, read() says so, and the caller
// reads the events in order instead, which finds the first fault and words it, or counts
// what to warn of. It reads with pread(), so the file offset stays where it is.
class EventWindows {
 public:
  // The rows of the members a window holds whole, in input order: its updates, every one
  // (not only those that can block a query), and its queries, the first of which has the
  // ordinal `first_ordinal` (from 1). Every event is at a time of the sweep.
  using Take = std::function<void(std::span<const Update> updates,
                                  std::span<const Query> queries, int32_t first_ordinal)>;

  // Takes the events of `header` from file offset `from` of `fd`, a regular file, where
  // they follow what a reader in order read of the header and the edges (see
  // ProblemReader::file_offset()). Reads nothing yet. Requires gates.window_bytes >= 1; the
  // threads of read() are `pool`'s, which must outlive the reader.
  EventWindows(int fd, uint64_t from, const Header& header, const ReadingGates& gates,
               ThreadPool* pool);

  // The most memory a reader takes for `gates`: two windows and the rows their integers
  // make.
  static size_t bytes_needed(const ReadingGates& gates);

  // Adds to `counter` the input's bytes `before` the events, which were read in order, and
  // makes read() add the bytes of each window whose rows it handed on, and of the space
  // after the last query: how far the parse has come, since the file offset does not move.
  // Whatever was added is taken back when read() returns false. Requires `counter` to
  // outlive the reader; null counts nothing.
  void count_parsed_bytes(std::atomic<int64_t>* counter, int64_t before);

  // Reads every event on up to `threads` (>= 1) threads, handing the rows of each window
  // to take() on this thread, and returns true when the input held every event the header
  // counts, each at a time of the sweep, and nothing but separators after the last query.
  // Returns false at the first window that shows otherwise: whatever take() was given is
  // then to be forgotten. Stops at the stop points of the pool's passes, and rethrows what
  // take() throws once the window read meanwhile is done with. Call once, on the pool's
  // owner's thread.
  bool read(size_t threads, const Take& take);

 private:
  // A window: its bytes, the rows of the members its integers fall into, and where it
  // lies.
  struct Window {
    Table<char> bytes;            // from file offset `from` on; the first `length` its own
    Table<Update> updates;        // rows of updates, from update first_update on
    Table<Query> queries;         // rows of queries, from query first_query on
    std::vector<uint64_t> first;  // per slice, the number of its first token; then `to`
    uint64_t from = 0;            // the file offset of its first byte
    size_t length = 0;            // its bytes
    uint64_t token = 0;           // the number, among the input's tokens, of its first
    uint64_t to = 0;              // one past the number of its last token
    uint64_t first_update = 0;    // the update (from 0) that updates[0] holds
    uint64_t first_query = 0;     // the query (from 0) that queries[0] holds
  };

  // Reads and parses `w`, whose from, token, first_update and first_query are set, and
  // whose rows hold the member cut short before it first, on up to `threads` threads.
  // False at a fault, when the file ends or shrinks, or at tokens past the last query.
  bool read_window(Window& w, size_t threads) const;
  // Reads `w` from w.from to the end of its last separator, or to the end of the file, and
  // sets its length. False when the file ends at w.from or a read fails (the file shrank),
  // and at a token longer than any a reader takes.
  bool load(Window& w, size_t threads) const;
  // Reads bytes [from, to) of `w`, on up to `threads` threads side by side.
  bool load_bytes(Window& w, size_t from, size_t to, size_t threads) const;
  // Counts the tokens of `w` in slices, on up to `threads` threads, and parses them into
  // its rows. False at a fault, or when they run past the last query.
  bool parse(Window& w, size_t threads) const;
  // The rows of `w`'s whole members: updates, then queries.
  std::pair<std::span<const Update>, std::span<const Query>> whole_rows(const Window& w) const;
  // Makes `next` the window after `w`, with the member `w` cuts short as its first row.
  void follow(const Window& w, Window& next) const;
  // True when nothing but separators follows file offset `at` to the end of the file.
  bool nothing_after(uint64_t at, Window& w);
  // Adds `bytes` to the counter, and to what was told.
  void tell(int64_t bytes);

  int fd_;                       // the input
  uint64_t from_;                // file offset of the events' first byte
  uint64_t updates_from_;        // the number of the first update's first integer
  uint64_t queries_from_;        // the number of the first query's first integer
  uint64_t end_;                 // one past the number of the last query's last integer
  int32_t n_;                    // nodes are 1..n
  size_t window_bytes_;          // what a window reads at first
  size_t longest_window_;        // what a window may grow to, to end a token
  ThreadPool* pool_;             // whose threads parse
  std::atomic<int64_t>* parsed_bytes_ = nullptr;  // where the bytes parsed are added up
  int64_t told_ = 0;             // what was added there
  Window windows_[2];            // the window handed on, and the next
};

}  // namespace pathclear

#endif  // PATHCLEAR_WINDOW_INPUT_H_
