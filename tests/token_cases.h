// Tokens with a sign or another byte no integer holds at every place of a run of digits,
// what any reader must make of each, and inputs that put one at a chosen byte offset.
#ifndef PATHCLEAR_TESTS_TOKEN_CASES_H_
#define PATHCLEAR_TESTS_TOKEN_CASES_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pathclear::test {

// A byte that may not stand inside a token, and how a message shows it.
struct BadByte {
  const char* name;   // for test names: "Plus"
  char byte;          // '+'
  const char* shown;  // "+", or "\\x00" for a byte that is not printable
};

// The signs, the bytes on either side of the digits, a letter, NUL, and bytes with the top
// bit set, one of them a digit's low bits ('5' | 0x80), which a test of eight bytes at a time
// must not take for a digit.
inline const std::vector<BadByte>& bad_bytes() {
  static const std::vector<BadByte> bytes = {
      {"Plus", '+', "+"},         {"Minus", '-', "-"},         {"Slash", '/', "/"},
      {"Colon", ':', ":"},        {"Letter", 'x', "x"},        {"Nul", '\0', "\\x00"},
      {"HighFive", '\xb5', "\\xb5"}, {"Byte255", '\xff', "\\xff"},
  };
  return bytes;
}

// The lengths of the runs of digits: around the eight that are read at once, and around
// sixteen, two rounds of eight, past the ten that any integer needs.
inline constexpr int kDigitRuns[] = {0, 1, 7, 8, 9, 16, 17};

// What a reader must make of a token.
enum class Expect {
  kValue,         // an integer: `value`
  kNotAnInteger,  // "expected an integer (...), found SHOWN"
  kOutOfRange,    // "integer out of range (...): SHOWN is not between ..."
};

struct TokenCase {
  std::string name;   // "Plus_In8Digits_At3_Counting"
  std::string bad;    // the bad byte's name, for grouping the cases
  std::string token;  // its bytes, none of them a separator
  Expect expect;
  int32_t value = 0;  // when kValue
  std::string shown;  // otherwise: the token in quotes as a message shows it
};

// A run of `digits` digits with `bad` put in before digit `at` (at == digits: after the
// last), for each place, run length and byte. The digits count up from 1 ("1234567890...")
// or are zeros and a last 1 ("0...01"); a sign in front of them makes an integer when it
// fits in 32 bits, and a token out of range when it does not.
inline std::vector<TokenCase> token_cases() {
  std::vector<TokenCase> cases;
  for (const BadByte& bad : bad_bytes()) {
    for (const int digits : kDigitRuns) {
      for (const bool zeros : {false, true}) {
        if (zeros && digits < 2) continue;  // the same runs as counting up
        std::string run;
        for (int k = 0; k < digits; ++k) {
          run += zeros ? (k + 1 == digits ? '1' : '0') : static_cast<char>('0' + (k + 1) % 10);
        }
        for (int at = 0; at <= digits; ++at) {
          TokenCase c;
          c.name = std::string(bad.name) + "_In" + std::to_string(digits) + "Digits_At" +
                   std::to_string(at) + (zeros ? "_Zeros" : "_Counting");
          c.bad = bad.name;
          c.token = run;
          c.token.insert(static_cast<size_t>(at), 1, bad.byte);
          c.shown = run;
          c.shown.insert(static_cast<size_t>(at), bad.shown);
          c.shown = "\"" + c.shown + "\"";
          c.expect = Expect::kNotAnInteger;
          const bool sign = bad.byte == '+' || bad.byte == '-';
          if (sign && at == 0 && digits > 0) {
            // Nine digits at most here, or zeros and a 1.
            const int64_t magnitude = zeros ? 1 : digits <= 9 ? std::stoll(run) : -1;
            if (magnitude < 0) {
              c.expect = Expect::kOutOfRange;
            } else {
              c.expect = Expect::kValue;
              c.value = static_cast<int32_t>(bad.byte == '-' ? -magnitude : magnitude);
            }
          }
          cases.push_back(c);
        }
      }
    }
  }
  return cases;
}

// An input whose query `query` has a given token for its time, which starts at byte `at`.
struct PlacedToken {
  std::string input;  // "2 0 C\n1 2\n", then queries "T 1 2\n", the token's among them
  int query;          // 1-based
  int64_t line;       // where the token starts, both from 1
  int64_t column;
};

// Puts `token` at byte `at` (at least 21) as the time of a query over the tree of nodes 1
// and 2, with plain queries before it and as many after it as make the input `size` bytes
// or more; with `last`, the token's query ends the input instead, without a line feed.
// Every line is short and every run of space a single byte, as in most inputs.
inline PlacedToken place_token(const std::string& token, size_t at, size_t size,
                               bool last = false) {
  // The header's query count, written in a fixed width so that the offsets after it are
  // known before the count is.
  constexpr size_t kCountWidth = 6;
  const std::string tree = "\n1 2\n";
  const size_t head = 4 + kCountWidth + tree.size();
  assert(at >= head + 6 || at == head);
  std::string queries;
  int count = 0;
  // Queries "5 1 2\n" up to the token; the last of them takes leading zeros to land it.
  for (size_t gap = at - head; gap > 0; ++count) {
    const size_t zeros = gap >= 12 ? 0 : gap - 6;
    queries += std::string(zeros, '0') + "5 1 2\n";
    gap -= 6 + zeros;
  }
  const int query = ++count;
  queries += token + " 1 2";
  if (!last) {
    queries += '\n';
    for (; head + queries.size() < size; ++count) queries += "5 1 2\n";
  }
  std::string counted = std::to_string(count);
  counted.insert(0, kCountWidth - counted.size(), '0');
  PlacedToken placed{"2 0 " + counted + tree + queries, query, 0, 0};
  assert(placed.input.compare(at, token.size(), token) == 0);
  // The token's line and column, counted in the bytes before it.
  placed.line = 1;
  size_t line_start = 0;
  for (size_t k = 0; k < at; ++k) {
    if (placed.input[k] == '\n') {
      ++placed.line;
      line_start = k + 1;
    }
  }
  placed.column = static_cast<int64_t>(at - line_start) + 1;
  return placed;
}

// The message the reader in order words for case `c` placed as `p`, without the input's
// name, "" for a token that is an integer.
inline std::string expected_message(const TokenCase& c, const PlacedToken& p) {
  const std::string where = std::to_string(p.line) + ":" + std::to_string(p.column) + ": ";
  const std::string field = "the time of query " + std::to_string(p.query);
  switch (c.expect) {
    case Expect::kValue: return "";
    case Expect::kNotAnInteger:
      return where + "expected an integer (" + field + "), found " + c.shown;
    case Expect::kOutOfRange:
      return where + "integer out of range (" + field + "): " + c.shown +
             " is not between -2147483648 and 2147483647";
  }
  return "";
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_TOKEN_CASES_H_
