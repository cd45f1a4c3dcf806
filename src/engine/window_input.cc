#include "engine/window_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <limits>

#include "engine/chunk_tokens.h"
#include "engine/chunked_input.h"
#include "engine/tasks.h"
#include "engine/tokens.h"

namespace pathclear {

namespace {

// What a window may grow to from `window_bytes`: enough to end the longest token a reader
// takes, however small the window.
size_t longest_window(size_t window_bytes) {
  return std::max(window_bytes, kLongestToken + 2);
}

// The most tokens that begin in a window of `bytes` bytes, each a byte and a separator.
size_t most_tokens(size_t bytes) { return bytes / 2 + 1; }

// The rows a window of `tokens` tokens fills at most, with the member cut short before it.
size_t most_updates(size_t tokens) { return tokens / 4 + 2; }
size_t most_queries(size_t tokens) { return tokens / 3 + 2; }

// The members of a group of `count` members of `fields` integers each, from integer number
// `from` on, that the integers before number `to` hold whole.
uint64_t whole_members(uint64_t from, uint64_t count, uint64_t fields, uint64_t to) {
  return to <= from ? 0 : std::min(count, (to - from) / fields);
}

// The members of such a group, from member `first` on, that the integers before number `to`
// reach into, the one cut short included.
size_t members_reached(uint64_t from, uint64_t count, uint64_t fields, uint64_t to,
                       uint64_t first) {
  const uint64_t hi = std::min(to, from + count * fields);
  if (hi <= from) return 0;
  const uint64_t last = (hi - 1 - from) / fields;
  return last + 1 > first ? static_cast<size_t>(last + 1 - first) : 0;
}

}  // namespace

EventWindows::EventWindows(int fd, uint64_t from, const Header& header,
                           const ReadingGates& gates, ThreadPool* pool)
    : fd_(fd),
      next_(from),
      token_(kEdgesFrom + 2 * uint64_t(header.a > 1 ? header.a - 1 : 0)),
      updates_from_(token_),
      queries_from_(updates_from_ + 4 * uint64_t(header.b)),
      end_(queries_from_ + 3 * uint64_t(header.c)),
      n_(header.n()),
      window_bytes_(gates.window_bytes),
      longest_window_(longest_window(gates.window_bytes)),
      pool_(pool) {
  assert(gates.window_bytes >= 1 && header.b >= 0 && header.c >= 0);
}

size_t EventWindows::bytes_needed(const ReadingGates& gates) {
  const size_t bytes = longest_window(std::max<size_t>(gates.window_bytes, 1));
  const size_t tokens = most_tokens(bytes);
  return bytes + most_updates(tokens) * sizeof(Update) + most_queries(tokens) * sizeof(Query);
}

void EventWindows::tell(int64_t bytes) {
  if (parsed_bytes_ == nullptr) return;
  parsed_bytes_->fetch_add(bytes, std::memory_order_relaxed);
  told_ += bytes;
}

void EventWindows::count_parsed_bytes(std::atomic<int64_t>* counter, int64_t before) {
  parsed_bytes_ = counter;
  tell(before);
}

bool EventWindows::read(size_t threads, const Take& take) {
  assert(threads >= 1);
  // Made once, so that no window takes memory of its own.
  window_.reserve(longest_window_);
  const size_t tokens = most_tokens(longest_window_);
  updates_.reserve(most_updates(tokens));
  queries_.reserve(most_queries(tokens));
  first_.reserve(threads + 1);
  bool whole = true;
  while (whole && token_ < end_) {
    size_t length = 0;
    uint64_t count = 0;
    whole = load(threads, length) && parse(length, threads, count) &&
            hand_on(token_ + count, take);
    if (whole) {
      token_ += count;
      next_ += length;
      tell(static_cast<int64_t>(length));
    }
  }
  whole = whole && nothing_after();
  if (!whole && parsed_bytes_ != nullptr) {
    parsed_bytes_->fetch_sub(told_, std::memory_order_relaxed);
    told_ = 0;
  }
  return whole;
}

bool EventWindows::load(size_t threads, size_t& length) {
  struct stat file {};
  if (::fstat(fd_, &file) != 0 || file.st_size < 0) return false;
  const auto size = static_cast<uint64_t>(file.st_size);
  if (next_ >= size) return false;  // too few integers
  size_t have = 0;
  auto want = static_cast<size_t>(std::min<uint64_t>(window_bytes_, size - next_));
  for (;;) {
    window_.resize(want);  // within what read() reserved
    if (!load_bytes(have, want, threads)) return false;
    // The end of the file ends its last token; elsewhere the window ends with its last
    // separator, and what follows is read again with the next window.
    if (next_ + want == size) {
      length = want;
      return true;
    }
    for (size_t i = want; i > have; --i) {
      if (separates(window_[i - 1])) {
        length = i;
        return true;
      }
    }
    if (want >= longest_window_) return false;  // a token too long for any reader
    have = want;
    want = static_cast<size_t>(std::min<uint64_t>({uint64_t{2} * want, longest_window_,
                                                   size - next_}));
  }
}

bool EventWindows::load_bytes(size_t from, size_t to, size_t threads) {
  // Each thread reads a piece of its own: the copy from the page cache takes as long as a
  // good part of the parse.
  const size_t pieces = std::min(threads, to - from);
  std::atomic<bool> cut_short{false};
  run_tasks(pool_, pieces, pieces > 1, [&](size_t k) {
    const auto [lo, hi] = share_bounds(to - from, k, pieces, from);
    if (!read_at(fd_, window_.data() + lo, hi - lo, next_ + lo)) cut_short.store(true);
  });
  return !cut_short.load();
}

bool EventWindows::parse(size_t length, size_t threads, uint64_t& tokens) {
  const size_t slices = std::min(threads, length);
  const char* const bytes = window_.data();
  first_.assign(slices + 1, 0);  // within what read() reserved
  // The window's first byte follows a separator, or the last integer before the events.
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [lo, hi] = share_bounds(length, k, slices);
    first_[k + 1] = count_tokens(bytes, lo, hi, lo == 0);
  });
  first_[0] = token_;
  for (size_t k = 0; k < slices; ++k) first_[k + 1] += first_[k];
  const uint64_t to = first_[slices];
  tokens = to - token_;
  // Tokens past the last query: the reader in order warns of them.
  if (to > end_) return false;
  const uint64_t updates = (queries_from_ - updates_from_) / 4;
  const uint64_t queries = (end_ - queries_from_) / 3;
  updates_.resize(members_reached(updates_from_, updates, 4, to, first_update_));
  queries_.resize(members_reached(queries_from_, queries, 3, to, first_query_));
  const Tables tables{nullptr,        updates_.data(), queries_.data(), updates_from_,
                      queries_from_,  end_,            n_,              first_update_,
                      first_query_};
  std::atomic<bool> faulty{false};
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    if (first_[k] == first_[k + 1]) return;
    const auto [lo, hi] = share_bounds(length, k, slices);
    const char* p = bytes + lo;
    // A token that runs into this slice from the one before is that slice's; a token of
    // this slice's own follows it.
    if (lo > 0 && !separates(bytes[lo - 1])) {
      while (!separates(*p)) ++p;
    }
    if (!parse_tokens(p, bytes + length, first_[k], first_[k], first_[k + 1], tables)) {
      faulty.store(true);
    }
  });
  return !faulty.load();
}

bool EventWindows::hand_on(uint64_t to, const Take& take) {
  const uint64_t updates_whole =
      whole_members(updates_from_, (queries_from_ - updates_from_) / 4, 4, to);
  const uint64_t queries_whole = whole_members(queries_from_, (end_ - queries_from_) / 3, 3, to);
  const auto whole_updates = static_cast<size_t>(updates_whole - first_update_);
  const auto whole_queries = static_cast<size_t>(queries_whole - first_query_);
  const std::span<const Update> updates(updates_.data(), whole_updates);
  const std::span<const Query> queries(queries_.data(), whole_queries);
  // Events the sweep never reaches: the reader in order counts them for a warning.
  for (const Update& u : updates) {
    if (!in_sweep(u.t)) return false;
  }
  for (const Query& q : queries) {
    if (!in_sweep(q.t)) return false;
  }
  const uint64_t first_ordinal = first_query_ + 1;
  take(updates, queries,
       static_cast<int32_t>(std::min<uint64_t>(first_ordinal, std::numeric_limits<int32_t>::max())));
  // A member cut short goes first in its table, for the next window to finish.
  if (whole_updates < updates_.size()) updates_[0] = updates_[whole_updates];
  if (whole_queries < queries_.size()) queries_[0] = queries_[whole_queries];
  first_update_ = updates_whole;
  first_query_ = queries_whole;
  return true;
}

bool EventWindows::nothing_after() {
  window_.resize(std::min(window_bytes_, longest_window_));
  for (uint64_t at = next_;;) {
    const ssize_t got = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;  // the reader in order says what it makes of that
    if (got == 0) return true;
    const auto count = static_cast<size_t>(got);
    for (size_t i = 0; i < count; ++i) {
      if (!separates(window_[i])) return false;
    }
    at += count;
    tell(static_cast<int64_t>(count));
  }
}

}  // namespace pathclear
