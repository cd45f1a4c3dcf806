// Each query's answer worded as a line: plain text, tab-separated values or JSON Lines.
#ifndef PATHCLEAR_ANSWER_LINES_H_
#define PATHCLEAR_ANSWER_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/explanation.h"

namespace pathclear {

// How the answers are written (--format).
enum class AnswerFormat {
  kText,   // "YES" or "NO", with --explain followed by the reason in words
  kTsv,    // a header line, then one row of tab-separated fields per query
  kJsonl,  // one JSON object per query
};

// Appends `value` in decimal digits.
void append_number(std::string& out, int64_t value);

// Appends the header line `format` opens with (only tsv has one; the others append
// nothing). `explain` adds the explanation's columns.
void append_answer_header(AnswerFormat format, bool explain, std::string& out);

// Appends the line of query `query` (1-based, in input order) answered `yes`, without an
// explanation. Costs O(1) bytes.
void append_answer(AnswerFormat format, size_t query, bool yes, std::string& out);

// The bytes past the end of its last line that put_answers() may write over.
inline constexpr size_t kAnswersOverwrite = 16;

// The most bytes that a line of put_answers() in `format` takes, of a query numbered `last`
// or less.
size_t most_answer_line(AnswerFormat format, size_t last);

// Writes at `put` the lines of `count` queries from query `first` (1-based) on, query
// first + i answered yes[i] != 0, as append_answer() words each, in a few instructions a
// line, and returns the end of the last line. Requires first + count - 1 to fit in a size_t,
// and count * most_answer_line(format, first + count - 1) + kAnswersOverwrite bytes at `put`;
// of those past the end it returns, it may change the first kAnswersOverwrite.
char* put_answers(AnswerFormat format, size_t first, const uint8_t* yes, size_t count,
                  char* put);

// The most bytes put_explained_text() writes: a blocked edge's line, every number at its
// widest ("NO: edge " X "-" Y " has mark " M " from update " U " (line " L ")\n").
inline constexpr size_t kMostExplainedText = 9 + 11 + 1 + 11 + 10 + 11 + 13 + 11 + 7 + 20 + 2;

// Writes at `put` the text line of `why`, as append_explained() words it in kText, and
// returns its end. Requires kMostExplainedText bytes at `put`.
char* put_explained_text(const Explanation& why, char* put);

// Appends the line of query `query` with its explanation: in text, "YES" or "NO: " and the
// reason in words; in tsv and jsonl, every field, empty (tsv) or null (jsonl) where it does
// not apply. The answer is "YES" exactly when why.reason is kNone.
void append_explained(AnswerFormat format, size_t query, const Explanation& why,
                      std::string& out);

}  // namespace pathclear

#endif  // PATHCLEAR_ANSWER_LINES_H_
