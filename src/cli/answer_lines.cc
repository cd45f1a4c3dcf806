#include "cli/answer_lines.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/common.h"

namespace pathclear {

namespace {

const char* reason_name(Reason reason) {
  switch (reason) {
    case Reason::kNone: return "";
    case Reason::kBlockedEdge: return "blocked-edge";
    case Reason::kTimeOutside: return "time-outside";
  }
  return "";
}

// The explanation's fields after the answer, in the order of the tsv columns and jsonl keys.
// A field added later goes at the end, so that a reader that takes columns by place keeps
// finding the ones it knows.
constexpr std::array<const char*, 8> kExplainedFields = {"reason", "x",    "y",      "mark",
                                                         "update", "line", "column", "time"};

// Appends a query's number in decimal digits, as the unsigned number it is.
void append_query(std::string& out, size_t query) {
  std::array<char, std::numeric_limits<size_t>::digits10 + 1> digits{};
  char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), query).ptr;
  out.append(digits.data(), static_cast<size_t>(end - digits.data()));
}

// Copies the characters of `text` to `put` and returns their end.
template <size_t kSize>
char* put_text(char* put, const char (&text)[kSize]) {
  std::memcpy(put, text, kSize - 1);
  return put + kSize - 1;
}

// Writes `value` in decimal digits at `put`, two at a time from the last, and returns their
// end. Requires 20 bytes at `put`.
char* put_digits(char* put, uint64_t value) {
  static constexpr auto kPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  static constexpr auto kPowers = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t power = 1;
    for (uint64_t& p : powers) {
      p = power;
      power *= 10;  // wraps past the last, which is not kept
    }
    return powers;
  }();
  // floor(log10(value)) is one of two numbers that the count of its bits tells: 1233 / 4096
  // is just above log10(2). Taken with its lowest bit set, 0 has one digit as 1 has, and
  // no other number changes its count: every power of ten but 1 is even.
  const uint64_t odd = value | 1;
  const auto guess = static_cast<size_t>((std::bit_width(odd) * 1233) >> 12);
  const size_t count = guess + 1 - (odd < kPowers[guess] ? 1 : 0);
  char* const end = put + count;
  char* at = end;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, &kPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(at - 2, &kPairs[2 * value], 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// Writes `value` at `put` as append_number() appends it, and returns its end. Requires 20
// bytes at `put`.
char* put_number(char* put, int64_t value) {
  if (value >= 0) return put_digits(put, static_cast<uint64_t>(value));
  *put = '-';
  return put_digits(put + 1, uint64_t{0} - static_cast<uint64_t>(value));
}


// The bytes of a tsv or jsonl line around its query's number: `before` it, `after` it up to
// the answer, then the answer and the line's end, ends[0] for "NO" and ends[1] for "YES",
// the latter one byte longer. Each end fits in eight bytes, so that it is copied in one.
struct NumberedForm {
  std::string_view before;
  std::string_view after;
  std::array<std::array<char, 8>, 2> ends;
  size_t no_size;  // the bytes of ends[0]
};

constexpr NumberedForm kTsvLines = {"", "\t", {{{'N', 'O', '\n'}, {'Y', 'E', 'S', '\n'}}}, 3};
constexpr NumberedForm kJsonlLines = {
    "{\"query\":",
    ",\"answer\":\"",
    {{{'N', 'O', '"', '}', '\n'}, {'Y', 'E', 'S', '"', '}', '\n'}}},
    5};

const NumberedForm& numbered_form(AnswerFormat format) {
  return format == AnswerFormat::kTsv ? kTsvLines : kJsonlLines;
}

// The most decimal digits of a query number.
constexpr size_t kMostDigits = std::numeric_limits<size_t>::digits10 + 1;

// Room for the longest head of a line (the bytes before its answer): `before`, the number and
// `after`, in a whole number of the widest copy put_lines() makes.
constexpr size_t kHeadRoom = 48;
static_assert(kJsonlLines.before.size() + kMostDigits + kJsonlLines.after.size() <= kHeadRoom);

// 10 to the power of d, for d from 0 to kMostDigits - 1: the first number of d + 1 digits.
constexpr std::array<size_t, kMostDigits> kPowersOfTen = [] {
  std::array<size_t, kMostDigits> powers{};
  size_t power = 1;
  for (size_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// The decimal digits of `value`.
size_t digit_count(size_t value) {
  size_t count = 1;
  while (count < kMostDigits && value >= kPowersOfTen[count]) ++count;
  return count;
}

// Writes at `put` the lines of `count` queries, query i answered yes[i] != 0, whose numbers
// have as many digits as the first one's, and returns the end of the last line. `head` holds
// the first line's head in its first head_size bytes, its number's last digit at last_at.
// Requires count >= 1 and head_size + 16 > kWidth >= head_size. Writes over fewer than 16
// bytes past the end it returns.
template <size_t kWidth>
char* put_lines(char* put, std::array<char, kHeadRoom>& head, size_t head_size, size_t last_at,
                const NumberedForm& form, const uint8_t* yes, size_t count) {
  // The ends in registers: the stores through `put` may alias anything `form` holds.
  uint64_t ends[2];
  std::memcpy(&ends[0], form.ends[0].data(), 8);
  std::memcpy(&ends[1], form.ends[1].data(), 8);
  const size_t step = head_size + form.no_size;
  char digit = head[last_at];
  size_t i = 0;
  for (;;) {
    // Ten numbers in a row differ in their last digit alone: their head is copied from a
    // local that no store through `put` can touch, so that it stays in registers, and the
    // digit is stored after it.
    std::array<char, kWidth> line;
    std::memcpy(line.data(), head.data(), kWidth);
    const size_t tens_end = std::min(count, i + static_cast<size_t>('9' - digit) + 1);
    for (; i < tens_end; ++i) {
      // The head is copied at a fixed width, its bytes past head_size then overwritten by
      // the end, and the end copied whole, its bytes past the line overwritten by the next.
      std::memcpy(put, line.data(), kWidth);
      put[last_at] = digit;
      digit = static_cast<char>(digit + 1);
      const size_t answer = yes[i] != 0 ? 1 : 0;
      std::memcpy(put + head_size, &ends[answer], 8);
      put += step + answer;
    }
    if (i == count) return put;
    // The last digit rolled over: carry into the digits before it. The next number has as
    // many digits as this one, so the carry stops inside the number.
    digit = '0';
    size_t at = last_at - 1;
    while (head[at] == '9') head[at--] = '0';
    ++head[at];
  }
}

// put_answers() in tsv or jsonl, the lines worded as `form` has them.
char* put_numbered(const NumberedForm& form, size_t first, const uint8_t* yes, size_t count,
                   char* put) {
  std::array<char, kHeadRoom> head{};
  std::memcpy(head.data(), form.before.data(), form.before.size());
  char* const digits = head.data() + form.before.size();
  size_t query = first;
  while (count > 0) {
    // A run of the queries whose numbers have as many digits as this one's: its head is
    // built once, and each line's number is stepped from the one before.
    char* const digits_end = std::to_chars(digits, digits + kMostDigits, query).ptr;
    const size_t digits_size = static_cast<size_t>(digits_end - digits);
    std::memcpy(digits_end, form.after.data(), form.after.size());
    const size_t head_size = form.before.size() + digits_size + form.after.size();
    const size_t past_run = digits_size < kMostDigits
                                ? kPowersOfTen[digits_size] - query
                                : std::numeric_limits<size_t>::max() - query + 1;
    const size_t run = std::min(count, past_run);
    const size_t last_at = form.before.size() + digits_size - 1;
    if (head_size <= 16) {
      put = put_lines<16>(put, head, head_size, last_at, form, yes, run);
    } else if (head_size <= 32) {
      put = put_lines<32>(put, head, head_size, last_at, form, yes, run);
    } else {
      put = put_lines<kHeadRoom>(put, head, head_size, last_at, form, yes, run);
    }
    query += run;
    yes += run;
    count -= run;
  }
  return put;
}

}  // namespace

char* put_explained_text(const Explanation& why, char* put) {
  switch (why.reason) {
    case Reason::kNone:
      return put_text(put, "YES\n");
    case Reason::kTimeOutside:
      put = put_number(put_text(put, "NO: time "), why.time);
      put = put_number(put_text(put, " is outside "), kFirstTime);
      put = put_number(put_text(put, ".."), kLastTime);
      return put_text(put, "\n");
    case Reason::kBlockedEdge:
      put = put_number(put_text(put, "NO: edge "), why.x);
      put = put_number(put_text(put, "-"), why.y);
      put = put_number(put_text(put, " has mark "), why.mark);
      put = put_number(put_text(put, " from update "), why.update);
      put = put_number(put_text(put, " (line "), why.line);
      return put_text(put, ")\n");
  }
  return put;
}

void append_number(std::string& out, int64_t value) {
  std::array<char, 24> digits{};
  char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), static_cast<size_t>(end - digits.data()));
}

void append_answer_header(AnswerFormat format, bool explain, std::string& out) {
  if (format != AnswerFormat::kTsv) return;
  out += "query\tanswer";
  if (explain) {
    for (const char* field : kExplainedFields) {
      out += '\t';
      out += field;
    }
  }
  out += '\n';
}

void append_answer(AnswerFormat format, size_t query, bool yes, std::string& out) {
  const char* answer = yes ? "YES" : "NO";
  switch (format) {
    case AnswerFormat::kText:
      out += answer;
      break;
    case AnswerFormat::kTsv:
      append_query(out, query);
      out += '\t';
      out += answer;
      break;
    case AnswerFormat::kJsonl:
      out += "{\"query\":";
      append_query(out, query);
      out += ",\"answer\":\"";
      out += answer;
      out += "\"}";
      break;
  }
  out += '\n';
}

size_t most_answer_line(AnswerFormat format, size_t last) {
  if (format == AnswerFormat::kText) return 4;  // "YES\n"
  const NumberedForm& form = numbered_form(format);
  return form.before.size() + digit_count(last) + form.after.size() + form.no_size + 1;
}

char* put_answers(AnswerFormat format, size_t first, const uint8_t* yes, size_t count,
                  char* put) {
  if (count == 0) return put;
  if (format != AnswerFormat::kText) return put_numbered(numbered_form(format), first, yes, count, put);
  // Each line is written as four bytes, "YES\n" or "NO\n" and one more that the next line
  // overwrites, so that every line costs one store and a step of three or four bytes.
  constexpr char kWords[2][4] = {{'N', 'O', '\n', '\0'}, {'Y', 'E', 'S', '\n'}};
  for (size_t i = 0; i < count; ++i) {
    const size_t word = yes[i] != 0 ? 1 : 0;
    std::memcpy(put, kWords[word], 4);
    put += 3 + word;
  }
  return put;
}

void append_explained(AnswerFormat format, size_t query, const Explanation& why,
                      std::string& out) {
  if (format == AnswerFormat::kText) {
    std::array<char, kMostExplainedText> line;
    out.append(line.data(), static_cast<size_t>(put_explained_text(why, line.data()) - line.data()));
    return;
  }
  const bool jsonl = format == AnswerFormat::kJsonl;
  const bool blocked = why.reason == Reason::kBlockedEdge;
  // Each field after the query's number: its separator and key, then its value or the
  // form's empty value.
  bool first_field = true;
  const auto field = [&](const char* key) {
    if (jsonl) {
      out += first_field ? "{\"" : ",\"";
      out += key;
      out += "\":";
    } else if (!first_field) {
      out += '\t';
    }
    first_field = false;
  };
  const auto empty = [&] {
    if (jsonl) out += "null";
  };
  const auto word = [&](const char* text) {
    if (jsonl) out += '"';
    out += text;
    if (jsonl) out += '"';
  };
  const auto number = [&](int64_t value) {
    if (blocked) {
      append_number(out, value);
    } else {
      empty();
    }
  };
  field("query");
  append_query(out, query);
  field("answer");
  word(why.reason == Reason::kNone ? "YES" : "NO");
  field(kExplainedFields[0]);
  if (why.reason == Reason::kNone) {
    empty();
  } else {
    word(reason_name(why.reason));
  }
  const std::array<int64_t, 6> values = {why.x, why.y, why.mark, why.update, why.line, why.column};
  for (size_t k = 0; k < values.size(); ++k) {
    field(kExplainedFields[k + 1]);
    number(values[k]);
  }
  // The time that the text form names in "NO: time T is outside ...".
  field(kExplainedFields[values.size() + 1]);
  if (why.reason == Reason::kTimeOutside) {
    append_number(out, why.time);
  } else {
    empty();
  }
  if (jsonl) out += '}';
  out += '\n';
}

}  // namespace pathclear
