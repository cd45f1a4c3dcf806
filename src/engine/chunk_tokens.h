// The tokens of the input as the parse in chunks sees them: where they begin, and the
// integers they hold, parsed into the problem's tables, by the grammar of tokens.h.
#ifndef PATHCLEAR_CHUNK_TOKENS_H_
#define PATHCLEAR_CHUNK_TOKENS_H_

#include <cstddef>
#include <cstdint>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/tokens.h"

namespace pathclear {

// How many tokens start within bytes[begin .. end): bytes that are not separators and
// follow a separator, or stand first in the input. bytes[begin - 1] is read unless
// `at_start`, which tells that bytes[begin] is the input's first byte. Runs as vector code.
size_t count_tokens(const char* bytes, size_t begin, size_t end, bool at_start);

// The number of the first edge's first integer among all the tokens of the input: the
// header's three counts come first.
constexpr uint64_t kEdgesFrom = 3;

// The tables the integers go to, where each group of them begins as numbered among all the
// tokens of the input, and what bounds a node. A table may hold a stretch of its group's
// members only, from the member (counted from 0) that its first entry holds.
struct Tables {
  Edge* edges;        // the edges, from integer kEdgesFrom
  Update* updates;    // the updates, from integer updates_from
  Query* queries;     // the queries, from integer queries_from
  uint64_t updates_from;  // the number of the first update's first integer
  uint64_t queries_from;  // the number of the first query's first integer
  uint64_t end;           // one past the last query's last integer
  int32_t n;          // nodes are 1..n
  uint64_t first_update;  // the update that updates[0] holds
  uint64_t first_query;   // the query that queries[0] holds
};

// How many line feeds bytes[0 .. size) hold, and the index of the last one (size when
// there is none). Runs as vector code.
struct LineFeeds {
  size_t count;
  size_t last;
};
LineFeeds count_line_feeds(const char* bytes, size_t size);

// Where the updates' times stand, worked out while the parse goes over a buffer: the line
// feeds are counted from `counted_to` on up to each update's time, the line and column
// then being as the reader in order gives them (Scanner's Location).
struct UpdatePlaces {
  UpdateOrigin* origins;   // per update, from the one Tables::updates[0] holds
  const char* counted_to;  // the bytes of the buffer before it have been counted
  uint64_t offset;         // the input offset of the byte at counted_to
  int64_t line;            // the line that byte is on, from 1
  uint64_t line_start;     // the input offset of that line's first byte

  // Counts the line feeds of [counted_to, to) into line and line_start; counted_to is then
  // `to`. Requires to >= counted_to, within the same buffer.
  void count_to(const char* to) {
    // Counted as vector code, the last found looking back: quicker than byte by byte.
    const auto bytes = static_cast<size_t>(to - counted_to);
    const LineFeeds feeds = count_line_feeds(counted_to, bytes);
    if (feeds.count > 0) {
      line += static_cast<int64_t>(feeds.count);
      line_start = offset + feeds.last + 1;
    }
    counted_to = to;
    offset += bytes;
  }
};

// Parses the integers [from, to) of the input, numbered among all its tokens, into their
// tables, where the token numbered `first` comes next at p after separators and first <=
// from <= to <= to_.end, each member they fall into at or past its table's first. The
// tokens before `from` are skipped. When `places` is given, the origin of each update
// whose time is parsed goes to places->origins (its ordinal from to_.first_update + 1 on),
// places->counted_to lying at or before p in the same buffer. False at a fault: a token
// that is no 32-bit integer or too long, or a node outside 1..n.
bool parse_tokens(const char* p, const char* end, uint64_t first, uint64_t from, uint64_t to,
                  const Tables& to_, UpdatePlaces* places = nullptr);

// Reads the header's three counts from bytes[0 .. size), which hold every token of the
// header; false when a count is not a 32-bit integer, is negative or is missing.
bool read_counts(const char* bytes, size_t size, Header& header);

}  // namespace pathclear

#endif  // PATHCLEAR_CHUNK_TOKENS_H_
