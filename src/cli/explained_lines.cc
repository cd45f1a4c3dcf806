#include "cli/explained_lines.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "engine/table.h"
#include "engine/tasks.h"
#include "engine/thread_pool.h"

namespace pathclear {

namespace {

// Lines append_lines() looks up at once.
constexpr size_t kLinesAtOnce = 256;

// Writes at `put` the lines of queries first .. last - 1, as write_explained_lines() words
// them, yes[i] being query i's answer, and returns their end; `scratch` holds a tsv or jsonl
// line as it is worded. Requires last - first <= kLinesAtOnce and room at `put` for that
// many lines of most_line_bytes().
char* put_lines(const Explainer& explainer, size_t first, size_t last, const uint8_t* yes,
                AnswerFormat format, std::string& scratch, char* put) {
  assert(first <= last && last - first <= kLinesAtOnce);
  // What each line shows, looked up for all the lines first: the lookups land all over
  // their tables, and done in a loop of their own they wait for memory in parallel.
  std::array<Explanation, kLinesAtOnce> shown;
  for (size_t i = first; i < last; ++i) {
    shown[i - first] = explainer.explanation(i, yes[i] != 0);
  }
  if (format == AnswerFormat::kText) {
    for (size_t i = first; i < last; ++i) put = put_explained_text(shown[i - first], put);
    return put;
  }
  for (size_t i = first; i < last; ++i) {
    scratch.clear();
    append_explained(format, i + 1, shown[i - first], scratch);
    std::memcpy(put, scratch.data(), scratch.size());
    put += scratch.size();
  }
  return put;
}

// The most bytes a line of `format` takes, a query's number of at most `queries`: every
// field at its widest.
size_t most_line_bytes(AnswerFormat format, size_t queries) {
  if (format == AnswerFormat::kText) return kMostExplainedText;
  constexpr int64_t kWidest = std::numeric_limits<int64_t>::min();
  constexpr int32_t kWidest32 = std::numeric_limits<int32_t>::min();
  const Explanation widest{.reason = Reason::kBlockedEdge,
                           .x = kWidest32,
                           .y = kWidest32,
                           .mark = kWidest32,
                           .update = kWidest32,
                           .line = kWidest,
                           .column = kWidest,
                           .time = kWidest32};
  std::string line;
  append_explained(format, std::max<size_t>(queries, 1), widest, line);
  const Explanation outside{.reason = Reason::kTimeOutside, .time = kWidest32};
  std::string other;
  append_explained(format, std::max<size_t>(queries, 1), outside, other);
  return std::max(line.size(), other.size());
}

// One output buffer's lines, worded in slices side by side, each slice into memory of its
// own (slices in one area would have the threads share cache lines at their ends).
class OutputBuffer {
 public:
  // Room for `slices` slices of up to `lines` lines of at most `line_bytes` bytes each,
  // taken here, on the calling thread, so that the wording takes none.
  OutputBuffer(size_t slices, size_t lines, size_t line_bytes) : slices_(slices) {
    for (Slice& slice : slices_) {
      slice.text.resize((lines + slices - 1) / slices * line_bytes);  // written as worded
      slice.scratch.reserve(line_bytes);
    }
  }

  // Words the lines of queries first .. last - 1 into the slices, on up to slices() threads
  // of `pool`. Requires last - first to be at most the lines it was made for.
  void word(const Explainer& explainer, const std::vector<uint8_t>& ans, AnswerFormat format,
            size_t first, size_t last, ThreadPool& pool) {
    const size_t slices = slices_.size();
    run_tasks(&pool, slices, slices > 1, [&](size_t k) {
      Slice& slice = slices_[k];
      const auto [begin, end] = slice_bounds(last - first, k, slices, first);
      char* put = slice.text.data();
      for (size_t i = begin; i < end; i += kLinesAtOnce) {
        put = put_lines(explainer, i, std::min(end, i + kLinesAtOnce), ans.data(), format,
                        slice.scratch, put);
      }
      slice.size = static_cast<size_t>(put - slice.text.data());
    });
  }

  // Hands the worded lines to write(), in order.
  void write(const std::function<void(std::string_view)>& write) const {
    for (const Slice& slice : slices_) {
      if (slice.size > 0) write(std::string_view(slice.text.data(), slice.size));
    }
  }

 private:
  struct Slice {
    Table<char> text;     // its lines, in their first `size` bytes
    size_t size = 0;
    std::string scratch;  // a tsv or jsonl line as it is worded
  };
  std::vector<Slice> slices_;
};

}  // namespace

void write_explained_lines(const Explainer& explainer, const std::vector<uint8_t>& ans,
                           AnswerFormat format,
                           const std::function<void(std::string_view)>& write) {
  std::string header;
  append_answer_header(format, true, header);
  if (!header.empty()) write(header);
  const size_t per_buffer = std::max<size_t>(explainer.lines_per_buffer(), 1);
  const size_t threads = std::max<size_t>(explainer.threads(), 1);
  const size_t line_bytes = most_line_bytes(format, ans.size());
  const size_t buffers = (ans.size() + per_buffer - 1) / per_buffer;
  const auto bounds = [&](size_t b) {
    return std::pair{b * per_buffer, std::min(ans.size(), (b + 1) * per_buffer)};
  };
  // The threads but one word a buffer while this one writes the one before: the writing,
  // into the kernel's pages of the file, takes about half as long as their wording. On one
  // thread, or when no thread can be had, each buffer is worded, then written.
  ThreadPool pool(threads - 1);
  std::array<std::optional<OutputBuffer>, 2> out;
  const size_t wording = std::max<size_t>(threads - 1, 1);
  out[0].emplace(wording, per_buffer, line_bytes);
  if (threads > 1 && buffers > 1) out[1].emplace(wording, per_buffer, line_bytes);
  if (buffers > 0) {
    const auto [first, last] = bounds(0);
    out[0]->word(explainer, ans, format, first, last, pool);
  }
  if (threads > 1) pool.start_threads(threads - 1);  // the job's, and its pass's
  for (size_t b = 0; b < buffers; ++b) {
    OutputBuffer& now = *out[out[1] ? b % 2 : 0];  // one buffer alone when not overlapping
    const bool overlap = b + 1 < buffers && out[1];
    std::exception_ptr failure;
    // Words buffer b + 1 into the other output buffer: on a job, a thread of its own, which
    // then has the pool's other threads join its pass.
    const auto word_next = [&]() noexcept {
      try {
        const auto [first, last] = bounds(b + 1);
        out[(b + 1) % 2]->word(explainer, ans, format, first, last, pool);
      } catch (...) {
        failure = std::current_exception();
      }
    };
    std::optional<ThreadPool::Job> job = overlap ? pool.start(word_next) : std::nullopt;
    if (overlap && !job) word_next();
    now.write(write);
    if (job) job->wait();
    if (failure) std::rethrow_exception(failure);
    if (b + 1 < buffers && !overlap) {
      const auto [first, last] = bounds(b + 1);
      now.word(explainer, ans, format, first, last, pool);
    }
  }
}

}  // namespace pathclear
