#include "engine/tokens.h"

namespace pathclear {

ParsedToken parse_token_slowly(const char* p, const char* end, bool input_ends) {
  const bool negative = *p == '-';
  const char* const digits_from = p + (negative || *p == '+');
  // Magnitudes past this are out of range whatever digits follow; stop growing there.
  constexpr uint64_t kCap = uint64_t{1} << 40;
  uint64_t magnitude = 0;
  const char* q = digits_from;
  for (; q < end && !separates(*q); ++q) {
    const unsigned digit = static_cast<unsigned char>(*q) - unsigned{'0'};
    if (digit > 9) return {TokenKind::kNotInteger, 0, 0};
    // Only leading zeros can make a valid integer this long, and a producer may never end
    // the run: the token is settled here, however it would have ended.
    if (static_cast<size_t>(q - p) == kLongestToken) return {TokenKind::kTooLong, 0, 0};
    if (magnitude < kCap) magnitude = magnitude * 10 + digit;
  }
  if (q == end && !input_ends) return {TokenKind::kUnfinished, 0, 0};
  const auto length = static_cast<size_t>(q - p);
  if (q == digits_from) return {TokenKind::kNotInteger, 0, 0};
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (magnitude > limit) return {TokenKind::kOutOfRange, 0, length};
  const auto m = static_cast<int64_t>(magnitude);
  return {TokenKind::kInteger, static_cast<int32_t>(negative ? -m : m), length};
}

}  // namespace pathclear
