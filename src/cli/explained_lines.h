// The lines of --explain: each query's answer and why, worded in the answer format asked for.
#ifndef PATHCLEAR_EXPLAINED_LINES_H_
#define PATHCLEAR_EXPLAINED_LINES_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "cli/answer_lines.h"
#include "engine/explain.h"

namespace pathclear {

// Writes one line per query, in input order and in `format` (after its header line, if it
// has one), by handing output buffers of text to write(), each of whole lines: "YES" for a
// query whose answer in `ans` is 1, otherwise why it is "NO", as `explainer` tells it; each
// line ends in a line feed. Words them on as many threads as the explainer's search was
// given, an output buffer of explainer.lines_per_buffer() lines at a time, the next worded
// while write() takes one. A failure of write() is thrown from here, once the wording it
// overlaps has ended. Requires the explainer's find_updates() done and `ans` to hold the
// sweep's answers, one per query.
void write_explained_lines(const Explainer& explainer, const std::vector<uint8_t>& ans,
                           AnswerFormat format,
                           const std::function<void(std::string_view)>& write);

}  // namespace pathclear

#endif  // PATHCLEAR_EXPLAINED_LINES_H_
