#include "cli/warnings.h"

#include "engine/common.h"

namespace pathclear {

namespace {

// Appends "1 query" or "3 queries" to `line`.
void append_count(std::string& line, int64_t count, const char* one, const char* many) {
  line += std::to_string(count);
  line += ' ';
  line += count == 1 ? one : many;
}

// Appends one warning about `count` events (1 or more) at times outside the sweep's, the
// first of them on `line_of_first`: `one` or `many` says what becomes of them.
void append_outside(std::string& lines, int64_t count, int64_t line_of_first,
                    const char* singular, const char* plural, const char* one,
                    const char* many) {
  lines += "pathclear: warning: ";
  append_count(lines, count, singular, plural);
  lines += count == 1 ? " is at a time outside " : " are at times outside ";
  lines += std::to_string(kFirstTime);
  lines += " to ";
  lines += std::to_string(kLastTime);
  lines += count == 1 ? one : many;
  lines += count == 1 ? " (line " : " (the first on line ";
  lines += std::to_string(line_of_first);
  lines += ")\n";
}

}  // namespace

std::string warning_lines(const InputWarnings& w) {
  std::string lines;
  if (w.updates_outside > 0) {
    append_outside(lines, w.updates_outside, w.first_update_outside, "update", "updates",
                   " and changes nothing", " and change nothing");
  }
  if (w.queries_outside > 0) {
    append_outside(lines, w.queries_outside, w.first_query_outside, "query", "queries",
                   " and prints NO", " and print NO");
  }
  if (w.more_input_line > 0) {
    lines += "pathclear: warning: the input goes on past the header's count of ";
    append_count(lines, w.queries_counted, "query", "queries");
    lines += ", from line ";
    lines += std::to_string(w.more_input_line);
    lines += "; what follows is ignored\n";
  }
  return lines;
}

}  // namespace pathclear
