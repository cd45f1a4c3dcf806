#include "engine/chunk_tokens.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "engine/tokens.h"

namespace pathclear {

namespace {

// Parses the token that starts at p, which lies before end and is not a separator; the token
// ends at the first separator or at end. Returns where it ends and sets value, or returns
// nullptr when the token is not a signed 32-bit decimal integer.
inline const char* parse_integer(const char* p, const char* end, int32_t& value) {
  const ParsedToken token = parse_token(p, end, true);
  if (token.kind != TokenKind::kInteger) return nullptr;
  value = token.value;
  return p + token.length;
}

// Moves p past the separators in front of it; there must be a token after them.
inline const char* skip_separators(const char* p) {
  while (separates(*p)) ++p;
  return p;
}

// Parses the integers [from, to) of a group of members of K fields each, counted from the
// group's first integer, into records, whose first entry holds member `first_member`;
// set(record, field, value) stores a field. Field k is a node, which must lie in 1..n, when
// node_field[k]. The token of integer `from` comes next at p, after separators; p ends past
// the last one parsed. False at a fault.
template <size_t K, class Record, class Set>
bool parse_group(const char*& p, const char* end, uint64_t from, uint64_t to, Record* records,
                 uint64_t first_member, const std::array<bool, K>& node_field, int32_t n,
                 Set set) {
  assert(from / K >= first_member);
  auto member = static_cast<size_t>(from / K - first_member);
  auto field = static_cast<size_t>(from % K);
  for (uint64_t k = from; k < to; ++k) {
    p = skip_separators(p);
    int32_t value = 0;
    p = parse_integer(p, end, value);
    if (p == nullptr) return false;
    if (node_field[field] && !is_node(value, n)) return false;
    set(records[member], field, value);
    if (++field == K) {
      field = 0;
      ++member;
    }
  }
  return true;
}

}  // namespace

size_t count_tokens(const char* bytes, size_t begin, size_t end, bool at_start) {
  size_t count = 0;
  size_t i = begin;
  if (at_start && i < end) {
    count += !separates(bytes[i]);
    ++i;
  }
  // Counts of at most 255 a round, so that they can be kept in a byte, which vector code
  // adds 32 or 64 at a time.
  while (i < end) {
    const size_t round_end = std::min(end, i + 255);
    unsigned char round = 0;
    for (; i < round_end; ++i) {
      // Both tests are made without a branch between them, which vector code needs.
      const unsigned starts = static_cast<unsigned>(!separates(bytes[i])) &
                              static_cast<unsigned>(separates(bytes[i - 1]));
      round = static_cast<unsigned char>(round + starts);
    }
    count += round;
  }
  return count;
}

bool parse_tokens(const char* p, const char* end, uint64_t first, uint64_t from, uint64_t to,
                  const Tables& to_) {
  assert(first <= from && from <= to && to <= to_.end && from >= kEdgesFrom);
  for (; first < from; ++first) {
    p = skip_separators(p);
    while (p < end && !separates(*p)) ++p;
  }
  // The part of [from, to) that falls into the group beginning at `begin` and ending before
  // `until`, counted from the group's first integer.
  const auto part = [&](uint64_t begin, uint64_t until) {
    return std::pair{std::max(from, begin) - begin, std::min(to, until) - begin};
  };
  if (from < to && from < to_.updates_from) {
    const auto [lo, hi] = part(kEdgesFrom, to_.updates_from);
    if (!parse_group<2>(p, end, lo, hi, to_.edges, 0, {true, true}, to_.n,
                        [](Edge& e, size_t field, int32_t v) { (field == 0 ? e.x : e.y) = v; })) {
      return false;
    }
    from = kEdgesFrom + hi;
  }
  if (from < to && from < to_.queries_from) {
    const auto [lo, hi] = part(to_.updates_from, to_.queries_from);
    // An update is read as time, value, node, node.
    if (!parse_group<4>(p, end, lo, hi, to_.updates, to_.first_update,
                        {false, false, true, true}, to_.n,
                        [](Update& u, size_t field, int32_t v) {
                          switch (field) {
                            case 0: u.t = v; break;
                            case 1: u.p.val = v; break;
                            case 2: u.p.fr = v; break;
                            default: u.p.to = v; break;
                          }
                        })) {
      return false;
    }
    from = to_.updates_from + hi;
  }
  if (from < to) {
    const auto [lo, hi] = part(to_.queries_from, to_.end);
    if (!parse_group<3>(p, end, lo, hi, to_.queries, to_.first_query, {false, true, true},
                        to_.n,
                        [](Query& q, size_t field, int32_t v) {
                          (field == 0 ? q.t : field == 1 ? q.fr : q.to) = v;
                        })) {
      return false;
    }
  }
  return true;
}

bool read_counts(const char* bytes, size_t size, Header& header) {
  const char* p = bytes;
  const char* const end = bytes + size;
  std::array<int32_t, 3> counts{};
  for (int32_t& count : counts) {
    while (p < end && separates(*p)) ++p;
    if (p == end) return false;
    p = parse_integer(p, end, count);
    if (p == nullptr || count < 0) return false;
  }
  header = {counts[0], counts[1], counts[2]};
  return true;
}

}  // namespace pathclear
