/*
 * Sorts events by time into spans and moves them through one unlinked temporary file, so that a
 * span can be loaded alone. Updates and queries pass through the same templates: each is buffered
 * per span, written as a block at the file's end, and indexed by offset and count. The blocks of
 * all spans and both kinds interleave in the file, so reading follows the index. finish() must
 * come between the last add() and read_span(), which sees written blocks only.
 */
#include "engine/spill.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/memory_budget.h"

namespace pathclear {

namespace {

// The message of a failure to write to the spill file in `dir`, `written` bytes in.
[[noreturn]] void fail_to_spill(const std::string& dir, int error_number, size_t written) {
  fail(FaultKind::kCannotWrite, "cannot spill the events to " + dir + ": " +
                                    std::strerror(error_number) + " (after " +
                                    mebibytes(written) + ")");
}

}  // namespace

std::string spill_directory() {
  const char* dir = std::getenv("TMPDIR");  // NOLINT: read once, never written
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

Spill::Spill(const std::string& dir, size_t spans, size_t block_events)
    : dir_(dir),
      spans_(std::max<size_t>(spans, 1)),
      block_events_(std::max<size_t>(block_events, 1)),
      updates_{std::vector<std::vector<Update>>(spans_), std::vector<std::vector<Block>>(spans_),
               std::vector<size_t>(spans_, 0)},
      queries_{std::vector<std::vector<SpilledQuery>>(spans_),
               std::vector<std::vector<Block>>(spans_), std::vector<size_t>(spans_, 0)} {
  std::string name = dir_ + "/pathclear-spill-XXXXXX";
  // mkstemp() replaces the X's in place, so `name` is the real path when it is unlinked below.
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    fail(FaultKind::kCannotWrite,
         "cannot make a file to spill the events to in " + dir_ + ": " + std::strerror(errno));
  }
  ::unlink(name.c_str());  // gone from the directory at once, whatever ends the process
}

Spill::~Spill() {
  if (fd_ >= 0) ::close(fd_);
}

size_t Spill::span_of(int32_t t) const {
  // Scales the offset from kFirstTime, rounding down, with the product in 64 bits. With 10 times
  // and 3 spans, offsets 0..3 go to span 0, 4..6 to span 1 and 7..9 to span 2.
  return idx(int64_t{t - kFirstTime} * static_cast<int64_t>(spans_) /
             (int64_t{kLastTime} - kFirstTime + 1));
}

int32_t Spill::first_time(size_t k) const {
  // Rounds up where span_of() rounds down: for 10 times and 3 spans, k = 1 gives offset (10 + 2) /
  // 3 = 4. k = spans_ gives kLastTime + 1, which closes the last span.
  const int64_t span = int64_t{kLastTime} - kFirstTime + 1;
  // The least time t with span_of(t) >= k.
  return static_cast<int32_t>(kFirstTime + (static_cast<int64_t>(k) * span +
                                            static_cast<int64_t>(spans_) - 1) /
                                               static_cast<int64_t>(spans_));
}

template <class Event>
void Spill::flush(Stream<Event>& stream, size_t k) {
  std::vector<Event>& block = stream.filling[k];
  const size_t bytes = block.size() * sizeof(Event);
  const char* at = reinterpret_cast<const char*>(block.data());
  for (size_t done = 0; done < bytes;) {
    const ssize_t wrote =
        ::pwrite(fd_, at + done, bytes - done, static_cast<off_t>(bytes_ + done));
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as a full disk.
    if (wrote <= 0) fail_to_spill(dir_, wrote < 0 ? errno : ENOSPC, bytes_ + done);
    done += static_cast<size_t>(wrote);
  }
  // Must precede the advance of bytes_, which is still the block's offset here. An empty block
  // gets no index entry.
  if (!block.empty()) stream.written[k].push_back({bytes_, block.size()});
  bytes_ += bytes;
  // Keeps the capacity, so the span's next block fills the same allocation; finish() releases it.
  block.clear();
}

template <class Event>
void Spill::take(Stream<Event>& stream, size_t k, const Event& event) {
  std::vector<Event>& block = stream.filling[k];
  // Reserved at the first event, so a span that gets none takes no block memory.
  if (block.capacity() == 0) block.reserve(block_events_);
  block.push_back(event);
  ++stream.counts[k];
  if (block.size() == block_events_) flush(stream, k);
}

void Spill::add(const Update& update) {
  if (in_sweep(update.t)) take(updates_, span_of(update.t), update);
}

void Spill::add(const Query& query, int32_t ordinal) {
  if (in_sweep(query.t)) take(queries_, span_of(query.t), SpilledQuery{query, ordinal});
}

void Spill::finish() {
  for (size_t k = 0; k < spans_; ++k) {
    flush(updates_, k);
    flush(queries_, k);
    std::vector<Update>().swap(updates_.filling[k]);
    std::vector<SpilledQuery>().swap(queries_.filling[k]);
  }
}

template <class Event>
void Spill::read_back(const Stream<Event>& stream, size_t k, Table<Event>& into) const {
  for (const Block& block : stream.written[k]) {
    into.resize(into.size() + block.count);  // unwritten until read
    // Taken after resize(), which may move the table; counted from the end, as `into` may already
    // hold events.
    char* const at = reinterpret_cast<char*>(into.data() + into.size() - block.count);
    const size_t bytes = block.count * sizeof(Event);
    for (size_t done = 0; done < bytes;) {
      const ssize_t got =
          ::pread(fd_, at + done, bytes - done, static_cast<off_t>(block.offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A read of 0 bytes means the file ends inside an indexed block, reported as an I/O error.
        const int error_number = got < 0 ? errno : EIO;
        fail_to_read("cannot read the events spilled to " + dir_ + " back: " +
                         std::strerror(error_number),
                     error_number);
      }
      done += static_cast<size_t>(got);
    }
  }
}

void Spill::read_span(size_t k, Table<Update>& updates, Table<SpilledQuery>& queries) const {
  read_back(updates_, k, updates);
  read_back(queries_, k, queries);
}

}  // namespace pathclear
