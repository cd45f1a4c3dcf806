#include "cli/explained_lines.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string>

#include "engine/tasks.h"
#include "engine/thread_pool.h"

namespace pathclear {

namespace {

// Lines of a block that write_explained_lines() words side by side, and lines
// append_lines() looks up at once.
constexpr size_t kLinesPerBlock = size_t{1} << 15;
constexpr size_t kLinesAtOnce = 256;

// Appends the lines of queries first .. last - 1 to `out`, as write_explained_lines() words
// them, yes[i] being query i's answer. Requires last - first <= kLinesAtOnce.
void append_lines(const Explainer& explainer, size_t first, size_t last, const uint8_t* yes,
                  AnswerFormat format, std::string& out) {
  assert(first <= last && last - first <= kLinesAtOnce);
  // What each line shows, looked up for all the lines first: the lookups land all over
  // their tables, and done in a loop of their own they wait for memory in parallel.
  std::array<Explanation, kLinesAtOnce> shown;
  for (size_t i = first; i < last; ++i) {
    shown[i - first] = explainer.explanation(i, yes[i] != 0);
  }
  for (size_t i = first; i < last; ++i) append_explained(format, i + 1, shown[i - first], out);
}

}  // namespace

void write_explained_lines(const Explainer& explainer, const std::vector<uint8_t>& ans,
                           AnswerFormat format,
                           const std::function<void(std::string_view)>& write) {
  std::string header;
  append_answer_header(format, true, header);
  if (!header.empty()) write(header);
  // Blocks of lines are worded in parallel, a share of each block per thread, and written
  // in order.
  const size_t shares = std::max<size_t>(explainer.threads(), 1);
  std::vector<std::string> texts(shares);
  ThreadPool pool;  // the threads of every block
  for (size_t first = 0; first < ans.size(); first += kLinesPerBlock) {
    const size_t last = std::min(ans.size(), first + kLinesPerBlock);
    const size_t share = (last - first + shares - 1) / shares;
    run_tasks(&pool, shares, shares > 1, [&](size_t k) {
      // Worded into a string of the thread's own: the strings of texts share cache lines.
      std::string text;
      text.swap(texts[k]);
      text.clear();
      const size_t end = std::min(last, first + (k + 1) * share);
      for (size_t i = first + k * share; i < end; i += kLinesAtOnce) {
        append_lines(explainer, i, std::min(end, i + kLinesAtOnce), ans.data(), format, text);
      }
      text.swap(texts[k]);
    });
    for (const std::string& text : texts) write(text);
  }
}

}  // namespace pathclear
