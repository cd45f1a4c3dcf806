// The grammar of the input's tokens, which every reader shares: the bytes that separate
// tokens, the longest token read, and the one parse of a token into a 32-bit integer.
#ifndef PATHCLEAR_TOKENS_H_
#define PATHCLEAR_TOKENS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace pathclear {

// The most bytes of digits in a row that are read: no integer needs more than eleven, so
// more digits are leading zeros or out of range, and digits that go on past this are rejected
// without waiting for its end.
inline constexpr size_t kLongestToken = size_t{1} << 16;

// True for a byte that separates tokens: space, tab, line feed, vertical tab, form feed,
// carriage return. Written so that the compiler turns a loop over bytes into vector code.
inline bool separates(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b == ' ') | (static_cast<unsigned char>(b - '\t') <= '\r' - '\t');
}

// separates() for a byte read one at a time, 0..255, or -1 at the end of the input, which
// separates nothing.
inline bool is_space(int c) { return c >= 0 && separates(static_cast<char>(c)); }

// Reads the decimal digits at p, of which at least 16 bytes are readable: returns how
// many digits there are (11 standing for more than ten) and sets value to the number they
// form when there are at most ten. Eight bytes are looked at together: the first that is
// not a digit is found with a few bit operations, and the digits before it are combined in
// three multiplications.
[[gnu::always_inline]] inline size_t quick_digits(const char* p, uint64_t& value) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);  // the first byte lands lowest
  const uint64_t x = word ^ 0x3030303030303030u;  // digit bytes become 0..9
  // A byte is not a digit when it is 10 or more: either its top bit is set, or adding 0x76
  // sets it. A carry out of a byte only reaches bytes after the first non-digit.
  const uint64_t not_digit = ((x + 0x7676767676767676u) | x) & 0x8080808080808080u;
  const size_t count = not_digit == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(not_digit)) / 8;
  if (count == 0) {
    value = 0;
    return 0;
  }
  // Keep the digits only, as the last bytes of an eight-digit number with leading zeros.
  uint64_t v = x << (8 * (8 - count));
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffu;          // pairs of digits
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffu;        // groups of four
  value = (v * 10000 + (v >> 32)) & 0x00000000ffffffffu;  // all eight
  if (count < 8) return count;
  size_t more = 8;
  for (unsigned d; more < 11 && (d = static_cast<unsigned char>(p[more]) - 48u) <= 9; ++more) {
    value = value * 10 + d;
  }
  return more;
}

// What the bytes of a token make of it.
enum class TokenKind : uint8_t {
  kInteger,     // a signed 32-bit decimal integer: an optional sign, then digits
  kNotInteger,  // no digits, or a byte that is neither a digit nor a separator
  kOutOfRange,  // a sign and digits whose value lies outside the 32-bit range
  kTooLong,     // a sign and digits running past kLongestToken bytes, however they end
  kUnfinished,  // the bytes given end inside the token, before any of the above is known
};

// A token as parse_token() found it.
struct ParsedToken {
  TokenKind kind;
  int32_t value;  // kInteger: the integer
  size_t length;  // kInteger and kOutOfRange: the token's bytes
};

// The bytes read at a token that parse_token()'s quick method needs: a sign, the eight digits
// quick_digits() looks at, the three more it may read and the byte after them.
inline constexpr size_t kQuickBytes = 16;

// parse_token() byte by byte, for what its quick method leaves.
ParsedToken parse_token_slowly(const char* p, const char* end, bool input_ends);

// Parses the token at p, whose first byte is not a separator and lies before `end`. The
// token ends at the first separator, or at `end` when `input_ends`; otherwise a token that
// reaches `end` is kUnfinished unless its bytes already settle its kind (a bad byte, or
// more than kLongestToken bytes of digits). Costs O(1) for a token of at most ten digits
// with kQuickBytes readable bytes at p, O(length) otherwise.
[[gnu::always_inline]] inline ParsedToken parse_token(const char* p, const char* end,
                                                       bool input_ends) {
  if (static_cast<size_t>(end - p) >= kQuickBytes) {
    const bool negative = *p == '-';
    const char* const q = p + (negative || *p == '+');
    uint64_t magnitude = 0;
    const size_t digits = quick_digits(q, magnitude);
    // One to ten digits, then a separator: nearly every token.
    if (digits - 1 < 10 && separates(q[digits])) {
      const int64_t v =
          negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
      const auto length = static_cast<size_t>(q + digits - p);
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return {TokenKind::kOutOfRange, 0, length};
      }
      return {TokenKind::kInteger, static_cast<int32_t>(v), length};
    }
  }
  return parse_token_slowly(p, end, input_ends);
}

}  // namespace pathclear

#endif  // PATHCLEAR_TOKENS_H_
