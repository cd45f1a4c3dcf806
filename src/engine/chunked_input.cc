#include "engine/chunked_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "engine/chunk_tokens.h"
#include "engine/tokens.h"
#include "engine/tasks.h"

namespace pathclear {

namespace {

// Leaves out of `updates` those that cannot block a query, keeping the others in their
// order: each of `workers` threads packs a slice of its own to the slice's front, and the
// packed slices are then moved together.
// Returns true when any update was outside the sweep's times.
bool keep_blocking(Table<Update>& updates, size_t workers, ThreadPool* pool) {
  assert(workers >= 1);
  std::vector<size_t> kept(workers);
  std::atomic<bool> outside{false};
  run_tasks(pool, workers, workers > 1, [&](size_t k) {
    const auto [lo, hi] = slice_bounds(updates.size(), k, workers);
    size_t put = lo;
    bool seen = false;
    for (size_t i = lo; i < hi; ++i) {
      seen |= !in_sweep(updates[i].t);
      if (can_block(updates[i].t, updates[i].p.val)) updates[put++] = updates[i];
    }
    kept[k] = put - lo;
    if (seen) outside.store(true, std::memory_order_relaxed);
  });
  size_t filled = kept[0];
  for (size_t k = 1; k < workers; ++k) {
    if (kept[k] == 0) continue;
    const size_t lo = slice_bounds(updates.size(), k, workers).first;
    // Every packed slice moves towards the front, onto what has been moved already or was
    // left out, never onto a slice still to be moved.
    std::memmove(static_cast<void*>(updates.data() + filled), updates.data() + lo,
                 kept[k] * sizeof(Update));
    filled += kept[k];
  }
  updates.resize(filled);
  return outside.load();
}

// True when any query is outside the sweep's times.
bool any_query_outside(std::span<const Query> queries, size_t workers, ThreadPool* pool) {
  std::atomic<bool> outside{false};
  run_tasks(pool, workers, workers > 1, [&](size_t k) {
    const auto [lo, hi] = slice_bounds(queries.size(), k, workers);
    bool seen = false;
    for (size_t i = lo; i < hi; ++i) seen |= !in_sweep(queries[i].t);
    if (seen) outside.store(true, std::memory_order_relaxed);
  });
  return outside.load();
}

// Bytes read past the end of a chunk, where the chunk's last token ends unless it is very
// long; the quick method of parsing reads a few bytes past a token's start.
constexpr size_t kOverlap = 64;

}  // namespace

bool read_at(int fd, char* to, size_t count, uint64_t at) {
  while (count > 0) {
    const ssize_t got = ::pread(fd, to, count, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    count -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

ChunkedReader::ChunkedReader(int fd, const ReadingGates& gates, ThreadPool* pool)
    : fd_(fd), chunk_bytes_(gates.chunk_bytes), pool_(pool) {
  assert(gates.chunk_bytes >= 1 && gates.most_chunks >= 1);
  struct stat file{};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at >= file.st_size) return;
  base_ = static_cast<uint64_t>(at);
  size_ = static_cast<size_t>(file.st_size - at);
  if (size_ < gates.chunked_from) return;
  chunk_bytes_ = std::max(chunk_bytes_, (size_ + gates.most_chunks - 1) / gates.most_chunks);
  if (!read_header()) return;
  const uint64_t edge_count = header_.a > 1 ? uint64_t(header_.a) - 1 : 0;
  updates_from_ = kEdgesFrom + 2 * edge_count;
  end_ = updates_from_ + 4 * uint64_t(header_.b) + 3 * uint64_t(header_.c);
  // Every integer but the last takes a digit and a separator: a file too short for the
  // counts is left to the reader in order, whose message names where it ends, before any
  // table is made for them.
  if (2 * end_ - 1 > size_) return;
  const size_t chunks = (size_ + chunk_bytes_ - 1) / chunk_bytes_;
  first_token_.assign(chunks + 1, 0);
  ready_ = true;
}

bool ChunkedReader::read_header() {
  // The header's three tokens are gathered, one separator apart, from windows of the file
  // read in turn. A token longer than any count is a fault, which the reader in order words.
  std::vector<char> window(std::min(size_, kHeaderWindow));
  std::string tokens;
  int found = 0;
  size_t token_bytes = 0;  // of the token being gathered; 0 between tokens
  for (size_t at = 0; at < size_ && found < 3;) {
    const size_t count = std::min(size_ - at, window.size());
    if (!read_at(fd_, window.data(), count, base_ + at)) return false;
    for (size_t k = 0; k < count && found < 3; ++k) {
      if (!separates(window[k])) {
        if (++token_bytes > kLongestToken + 1) return false;
        tokens.push_back(window[k]);
      } else if (token_bytes > 0) {
        token_bytes = 0;
        tokens.push_back(' ');
        ++found;
      }
    }
    at += count;
  }
  return read_counts(tokens.data(), tokens.size(), header_);
}

bool ChunkedReader::load(size_t lo, size_t hi, Bytes& bytes) const {
  assert(lo < hi && hi <= size_);
  size_t to = std::min(size_, hi + kOverlap);
  bytes.data.resize(to - lo);
  bytes.from = lo;
  if (!read_at(fd_, bytes.data.data(), to - lo, base_ + lo)) return false;
  // The last token that begins before hi ends at the first separator from hi on: read on,
  // more each time, until there is one.
  for (size_t looked = hi; to < size_;) {
    while (looked < to && !separates(bytes.data[looked - lo])) ++looked;
    if (looked < to) break;
    // A token this long is a fault, which the reader in order words.
    if (looked - hi > kLongestToken + kOverlap) return false;
    const size_t more = std::min(size_ - to, std::max(kOverlap, to - lo));
    bytes.data.resize(to + more - lo);
    if (!read_at(fd_, bytes.data.data() + (to - lo), more, base_ + to)) return false;
    to += more;
  }
  bytes.to = to;
  return true;
}

bool ChunkedReader::edges(Table<Edge>& edges, size_t threads) {
  assert(ready() && threads >= 1);
  // The tables are made for the header's counts at once, which the file is long enough to
  // fill.
  fill_table(edges, idx((updates_from_ - kEdgesFrom) / 2), Edge{}, threads, pool_);
  edges_to_ = edges.data();
  return parse(kEdgesFrom, updates_from_, threads);
}

bool ChunkedReader::events(Events& events, size_t threads, bool& to_warn) {
  assert(ready() && threads >= 1);
  fill_table(events.updates, idx(header_.b), Update{}, threads, pool_);  // as in edges()
  fill_table(events.queries, idx(header_.c), Query{}, threads, pool_);
  updates_to_ = events.updates.data();
  queries_to_ = events.queries.data();
  if (!parse(updates_from_, end_, threads)) return false;
  to_warn = keep_blocking(events.updates, threads, pool_);
  to_warn = any_query_outside(events.queries, threads, pool_) || to_warn;
  to_warn = to_warn || more_after_events();
  return true;
}

bool ChunkedReader::more_after_events() const { return first_token_.back() > end_; }

ChunkedReader::Span ChunkedReader::span_of(size_t i) const {
  const size_t lo = i * chunk_bytes_;
  // The byte before the chunk tells whether its first byte goes on a token of the chunk
  // before.
  return {lo, std::min(size_, lo + chunk_bytes_), lo == 0 ? 0 : lo - 1};
}

void ChunkedReader::tell_parsed(const Span& chunk, bool counted) const {
  if (parsed_bytes_ == nullptr) return;
  // Counting a chunk is told as half of going over it, parsing it as the other half.
  const size_t bytes = chunk.hi - chunk.lo;
  const size_t half = counted ? bytes / 2 : bytes - bytes / 2;
  parsed_bytes_->fetch_add(static_cast<int64_t>(half), std::memory_order_relaxed);
}

void ChunkedReader::count_chunks(size_t threads) {
  const size_t chunks = first_token_.size() - 1;
  // Each thread takes the next chunk not yet taken, reads it into its buffer and counts the
  // tokens that start in it: no thread waits for another.
  // A chunk the file no longer holds ends the count there: the stages that need its tokens
  // find too few.
  std::atomic<size_t> next_chunk{0};
  std::atomic<size_t> unread{chunks};  // the first chunk that could not be read
  const size_t workers = std::min(threads, chunks);
  run_tasks(pool_, workers, workers > 1, [&](size_t) {
    Bytes bytes;
    for (size_t i = next_chunk.fetch_add(1); i < std::min(chunks, unread.load());
         i = next_chunk.fetch_add(1)) {
      const Span c = span_of(i);
      if (!load(c.read_from, c.hi, bytes)) {
        for (size_t was = unread.load(); i < was && !unread.compare_exchange_weak(was, i);) {
        }
        return;
      }
      first_token_[i + 1] =
          count_tokens(bytes.data.data(), c.lo - c.read_from, c.hi - c.read_from, c.lo == 0);
      tell_parsed(c, true);
    }
  });
  const size_t counted = unread.load();
  for (size_t i = 0; i < chunks; ++i) {
    first_token_[i + 1] = first_token_[i] + (i < counted ? first_token_[i + 1] : 0);
  }
  counted_ = true;
}

bool ChunkedReader::parse(uint64_t from, uint64_t to, size_t threads) {
  if (!counted_) count_chunks(threads);  // once, before the first stage's parse
  if (from >= to) return true;
  if (first_token_.back() < to) return false;  // too few integers
  const Tables tables{edges_to_, updates_to_, queries_to_, updates_from_,
                      updates_from_ + 4 * uint64_t(header_.b), end_, header_.n(), 0, 0};
  // The chunks that hold integers from..to - 1: from the last whose first token is not
  // after `from` to the first whose tokens reach `to`.
  const auto after = [&](uint64_t token) {
    return static_cast<size_t>(
        std::upper_bound(first_token_.begin(), first_token_.end(), token) - first_token_.begin());
  };
  const size_t start = after(from) - 1;
  const size_t stop = std::min(after(to - 1), first_token_.size() - 1);
  // The chunks skipped before them (such as the header's) are told as parsed, each once.
  for (size_t i = chunks_counted_; i < start; ++i) tell_parsed(span_of(i), false);
  // Each thread takes the next chunk not yet taken and parses what of it lies in [from, to)
  // into its place, which the counts give: no thread waits for another.
  std::atomic<size_t> next_chunk{start};
  std::atomic<bool> faulty{false};
  const size_t workers = std::min(threads, stop - start);
  run_tasks(pool_, workers, workers > 1, [&](size_t) {
    Bytes bytes;
    for (size_t i = next_chunk.fetch_add(1); i < stop && !faulty.load(std::memory_order_relaxed);
         i = next_chunk.fetch_add(1)) {
      const Span c = span_of(i);
      const uint64_t first = first_token_[i];
      const uint64_t lo_token = std::max(first, from);
      const uint64_t hi_token = std::min(first_token_[i + 1], to);
      if (lo_token < hi_token) {
        if (!load(c.read_from, c.hi, bytes)) {
          faulty.store(true);
          return;
        }
        const char* p = bytes.data.data() + (c.lo - c.read_from);
        const char* const end = bytes.data.data() + (bytes.to - c.read_from);
        // A token that runs into this chunk from the one before is that chunk's.
        if (c.lo > 0 && !separates(bytes.data[0])) {
          while (p < end && !separates(*p)) ++p;
        }
        if (!parse_tokens(p, end, first, lo_token, hi_token, tables)) faulty.store(true);
      }
      if (i >= chunks_counted_) tell_parsed(c, false);
    }
  });
  chunks_counted_ = std::max(chunks_counted_, stop);
  return !faulty.load();
}

}  // namespace pathclear
