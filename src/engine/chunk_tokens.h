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

// Parses the integers [from, to) of the input, numbered among all its tokens, into their
// tables, where the token numbered `first` comes next at p after separators and first <=
// from <= to <= to_.end, each member they fall into at or past its table's first. The
// tokens before `from` are skipped. False at a fault: a token that is no 32-bit integer or
// too long, or a node outside 1..n.
bool parse_tokens(const char* p, const char* end, uint64_t first, uint64_t from, uint64_t to,
                  const Tables& to_);

// Reads the header's three counts from bytes[0 .. size), which hold every token of the
// header; false when a count is not a 32-bit integer, is negative or is missing.
bool read_counts(const char* bytes, size_t size, Header& header);

}  // namespace pathclear

#endif  // PATHCLEAR_CHUNK_TOKENS_H_
