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
      update_blocks_(spans_),
      query_blocks_(spans_),
      update_counts_(spans_, 0),
      query_counts_(spans_, 0) {
  std::string name = dir_ + "/pathclear-spill-XXXXXX";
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
  return idx(int64_t{t - kFirstTime} * static_cast<int64_t>(spans_) /
             (int64_t{kLastTime} - kFirstTime + 1));
}

int32_t Spill::first_time(size_t k) const {
  const int64_t span = int64_t{kLastTime} - kFirstTime + 1;
  // The least time t with span_of(t) >= k.
  return static_cast<int32_t>(kFirstTime + (static_cast<int64_t>(k) * span +
                                            static_cast<int64_t>(spans_) - 1) /
                                               static_cast<int64_t>(spans_));
}

void Spill::write_block(const void* data, size_t count, size_t bytes_each, size_t k,
                        bool queries) {
  const size_t bytes = count * bytes_each;
  const char* at = static_cast<const char*>(data);
  for (size_t done = 0; done < bytes;) {
    const ssize_t wrote =
        ::pwrite(fd_, at + done, bytes - done, static_cast<off_t>(bytes_ + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) fail_to_spill(dir_, wrote < 0 ? errno : ENOSPC, bytes_ + done);
    done += static_cast<size_t>(wrote);
  }
  index_.push_back({bytes_, static_cast<uint32_t>(count), static_cast<uint32_t>(k), queries});
  bytes_ += bytes;
}

void Spill::add(const Update& update) {
  if (!in_sweep(update.t)) return;
  const size_t k = span_of(update.t);
  std::vector<Update>& block = update_blocks_[k];
  if (block.capacity() == 0) block.reserve(block_events_);
  block.push_back(update);
  ++update_counts_[k];
  if (block.size() == block_events_) {
    write_block(block.data(), block.size(), sizeof(Update), k, false);
    block.clear();
  }
}

void Spill::add(const Query& query, int32_t ordinal) {
  if (!in_sweep(query.t)) return;
  const size_t k = span_of(query.t);
  std::vector<SpilledQuery>& block = query_blocks_[k];
  if (block.capacity() == 0) block.reserve(block_events_);
  block.push_back({query, ordinal});
  ++query_counts_[k];
  if (block.size() == block_events_) {
    write_block(block.data(), block.size(), sizeof(SpilledQuery), k, true);
    block.clear();
  }
}

void Spill::finish() {
  for (size_t k = 0; k < spans_; ++k) {
    if (!update_blocks_[k].empty()) {
      write_block(update_blocks_[k].data(), update_blocks_[k].size(), sizeof(Update), k, false);
    }
    if (!query_blocks_[k].empty()) {
      write_block(query_blocks_[k].data(), query_blocks_[k].size(), sizeof(SpilledQuery), k,
                  true);
    }
    std::vector<Update>().swap(update_blocks_[k]);
    std::vector<SpilledQuery>().swap(query_blocks_[k]);
  }
}

void Spill::read_span(size_t k, Table<Update>& updates, Table<SpilledQuery>& queries) const {
  for (const Block& block : index_) {
    if (block.span != k) continue;
    const size_t bytes_each = block.queries ? sizeof(SpilledQuery) : sizeof(Update);
    char* into = nullptr;
    if (block.queries) {
      queries.resize(queries.size() + block.count);
      into = reinterpret_cast<char*>(queries.data() + queries.size() - block.count);
    } else {
      updates.resize(updates.size() + block.count);
      into = reinterpret_cast<char*>(updates.data() + updates.size() - block.count);
    }
    const size_t bytes = block.count * bytes_each;
    for (size_t done = 0; done < bytes;) {
      const ssize_t got =
          ::pread(fd_, into + done, bytes - done, static_cast<off_t>(block.offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fail_to_read("cannot read the events spilled to " + dir_ + " back: " +
                         std::strerror(got < 0 ? errno : EIO),
                     got < 0 ? errno : EIO);
      }
      done += static_cast<size_t>(got);
    }
  }
}

}  // namespace pathclear
