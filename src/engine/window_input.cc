#include "engine/window_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>
#include <limits>
#include <optional>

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
      from_(from),
      updates_from_(kEdgesFrom + 2 * uint64_t(header.a > 1 ? header.a - 1 : 0)),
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
  return 2 * (bytes + most_updates(tokens) * sizeof(Update) +
              most_queries(tokens) * sizeof(Query));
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

namespace {

// True when every event is at a time of the sweep.
bool all_in_sweep(std::span<const Update> updates, std::span<const Query> queries) {
  for (const Update& u : updates) {
    if (!in_sweep(u.t)) return false;
  }
  for (const Query& q : queries) {
    if (!in_sweep(q.t)) return false;
  }
  return true;
}

}  // namespace

bool EventWindows::read(size_t threads, const Take& take) {
  assert(threads >= 1);
  // Made once, so that no window takes memory of its own, nor a job on the pool's threads.
  const size_t tokens = most_tokens(longest_window_);
  for (Window& w : windows_) {
    w.bytes.reserve(longest_window_);
    w.updates.reserve(most_updates(tokens));
    w.queries.reserve(most_queries(tokens));
    w.first.reserve(threads + 1);
  }
  // A job's passes take parked threads only.
  if (pool_ != nullptr && threads > 1) pool_->start_threads(threads - 1);
  Window* now = &windows_[0];
  Window* next = &windows_[1];
  now->from = from_;
  now->token = updates_from_;
  uint64_t at = from_;  // where the windows handed on end
  bool whole = now->token >= end_ || read_window(*now, threads);
  // The next window is read while this thread hands the rows of one on.
  struct Reading {
    const EventWindows* windows;
    Window* window;
    size_t threads;
    bool read = false;
    std::exception_ptr failure;
  };
  while (whole && now->token < end_) {
    const auto [updates, queries] = whole_rows(*now);
    // Events the sweep never reaches: the reader in order counts them for a warning.
    if (!all_in_sweep(updates, queries)) {
      whole = false;
      break;
    }
    const bool more = now->to < end_;
    Reading reading{this, next, threads, false, nullptr};
    if (more) follow(*now, *next);
    const auto read_next = [r = &reading] {
      try {
        r->read = r->windows->read_window(*r->window, r->threads);
      } catch (...) {
        r->failure = std::current_exception();
      }
    };
    std::optional<ThreadPool::Job> job =
        more && pool_ != nullptr && threads > 1 ? pool_->start(read_next) : std::nullopt;
    take(updates, queries,
         static_cast<int32_t>(std::min<uint64_t>(now->first_query + 1,
                                                 std::numeric_limits<int32_t>::max())));
    tell(static_cast<int64_t>(now->length));
    at = now->from + now->length;
    // This thread's stop point, where the run's owner hears how far it has come: the next
    // window's passes are the job's.
    stop_here(pool_);
    if (!more) break;
    if (job) {
      job->wait();
    } else {
      read_next();
    }
    if (reading.failure) std::rethrow_exception(reading.failure);
    whole = reading.read;
    std::swap(now, next);
  }
  whole = whole && nothing_after(at, *next);
  if (!whole && parsed_bytes_ != nullptr) {
    parsed_bytes_->fetch_sub(told_, std::memory_order_relaxed);
    told_ = 0;
  }
  return whole;
}

bool EventWindows::read_window(Window& w, size_t threads) const {
  return load(w, threads) && parse(w, threads);
}

bool EventWindows::load(Window& w, size_t threads) const {
  struct stat file {};
  if (::fstat(fd_, &file) != 0 || file.st_size < 0) return false;
  const auto size = static_cast<uint64_t>(file.st_size);
  if (w.from >= size) return false;  // too few integers
  size_t have = 0;
  auto want = static_cast<size_t>(std::min<uint64_t>(window_bytes_, size - w.from));
  for (;;) {
    w.bytes.resize(want);  // within what read() reserved
    if (!load_bytes(w, have, want, threads)) return false;
    // The end of the file ends its last token; elsewhere the window ends with its last
    // separator, and what follows is read again with the next window.
    if (w.from + want == size) {
      w.length = want;
      return true;
    }
    for (size_t i = want; i > have; --i) {
      if (separates(w.bytes[i - 1])) {
        w.length = i;
        return true;
      }
    }
    if (want >= longest_window_) return false;  // a token too long for any reader
    have = want;
    want = static_cast<size_t>(std::min<uint64_t>({uint64_t{2} * want, longest_window_,
                                                   size - w.from}));
  }
}

bool EventWindows::load_bytes(Window& w, size_t from, size_t to, size_t threads) const {
  // Each thread reads a slice of its own: the copy from the page cache takes as long as a
  // good part of the parse.
  const size_t slices = std::min(threads, to - from);
  std::atomic<bool> cut_short{false};
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [lo, hi] = slice_bounds(to - from, k, slices, from);
    if (!read_at(fd_, w.bytes.data() + lo, hi - lo, w.from + lo)) cut_short.store(true);
  });
  return !cut_short.load();
}

bool EventWindows::parse(Window& w, size_t threads) const {
  const size_t length = w.length;
  const size_t slices = std::min(threads, length);
  const char* const bytes = w.bytes.data();
  std::vector<uint64_t>& first = w.first;
  first.assign(slices + 1, 0);  // within what read() reserved
  // The window's first byte follows a separator, or the last integer before the events.
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    const auto [lo, hi] = slice_bounds(length, k, slices);
    first[k + 1] = count_tokens(bytes, lo, hi, lo == 0);
  });
  first[0] = w.token;
  for (size_t k = 0; k < slices; ++k) first[k + 1] += first[k];
  w.to = first[slices];
  // Tokens past the last query: the reader in order warns of them.
  if (w.to > end_) return false;
  const uint64_t updates = (queries_from_ - updates_from_) / 4;
  const uint64_t queries = (end_ - queries_from_) / 3;
  w.updates.resize(members_reached(updates_from_, updates, 4, w.to, w.first_update));
  w.queries.resize(members_reached(queries_from_, queries, 3, w.to, w.first_query));
  const Tables tables{nullptr,       w.updates.data(), w.queries.data(), updates_from_,
                      queries_from_, end_,             n_,               w.first_update,
                      w.first_query};
  std::atomic<bool> faulty{false};
  run_tasks(pool_, slices, slices > 1, [&](size_t k) {
    if (first[k] == first[k + 1]) return;
    const auto [lo, hi] = slice_bounds(length, k, slices);
    const char* p = bytes + lo;
    // A token that runs into this slice from the one before is that slice's; a token of
    // this slice's own follows it.
    if (lo > 0 && !separates(bytes[lo - 1])) {
      while (!separates(*p)) ++p;
    }
    if (!parse_tokens(p, bytes + length, first[k], first[k], first[k + 1], tables)) {
      faulty.store(true);
    }
  });
  return !faulty.load();
}

std::pair<std::span<const Update>, std::span<const Query>> EventWindows::whole_rows(
    const Window& w) const {
  const uint64_t updates = whole_members(updates_from_, (queries_from_ - updates_from_) / 4, 4,
                                         w.to);
  const uint64_t queries = whole_members(queries_from_, (end_ - queries_from_) / 3, 3, w.to);
  return {std::span<const Update>(w.updates.data(), static_cast<size_t>(updates - w.first_update)),
          std::span<const Query>(w.queries.data(), static_cast<size_t>(queries - w.first_query))};
}

void EventWindows::follow(const Window& w, Window& next) const {
  const auto [updates, queries] = whole_rows(w);
  next.from = w.from + w.length;
  next.token = w.to;
  next.first_update = w.first_update + updates.size();
  next.first_query = w.first_query + queries.size();
  // A member cut short goes first in its table, for the next window to finish.
  next.updates.resize(w.updates.size() - updates.size());  // within what read() reserved
  next.queries.resize(w.queries.size() - queries.size());
  if (!next.updates.empty()) next.updates[0] = w.updates[updates.size()];
  if (!next.queries.empty()) next.queries[0] = w.queries[queries.size()];
}

bool EventWindows::nothing_after(uint64_t at, Window& w) {
  w.bytes.resize(longest_window_);  // within what read() reserved
  for (;;) {
    const ssize_t got = ::pread(fd_, w.bytes.data(), w.bytes.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;  // the reader in order says what it makes of that
    if (got == 0) return true;
    const auto count = static_cast<size_t>(got);
    for (size_t i = 0; i < count; ++i) {
      if (!separates(w.bytes[i])) return false;
    }
    at += count;
    tell(static_cast<int64_t>(count));
  }
}

}  // namespace pathclear
