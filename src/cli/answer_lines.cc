#include "cli/answer_lines.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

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

// The text form, as it has always been.
void append_text(const Explanation& why, std::string& out) {
  switch (why.reason) {
    case Reason::kNone:
      out += "YES\n";
      return;
    case Reason::kTimeOutside:
      out += "NO: time ";
      append_number(out, why.time);
      out += " is outside ";
      append_number(out, kFirstTime);
      out += "..";
      append_number(out, kLastTime);
      out += '\n';
      return;
    case Reason::kBlockedEdge:
      out += "NO: edge ";
      append_number(out, why.x);
      out += '-';
      append_number(out, why.y);
      out += " has mark ";
      append_number(out, why.mark);
      out += " from update ";
      append_number(out, why.update);
      out += " (line ";
      append_number(out, why.line);
      out += ")\n";
      return;
  }
}

}  // namespace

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

void append_answers(AnswerFormat format, size_t first, const uint8_t* yes, size_t count,
                    std::string& out) {
  if (count == 0) return;
  if (format != AnswerFormat::kText) {
    // The number's digits and the fields around it vary; a line at a time.
    for (size_t i = 0; i < count; ++i) append_answer(format, first + i, yes[i] != 0, out);
    return;
  }
  // Each line is written as four bytes, "YES\n" or "NO\n" and one more that the next line
  // overwrites, so that every line costs one store and a step of three or four bytes.
  constexpr char kWords[2][4] = {{'N', 'O', '\n', '\0'}, {'Y', 'E', 'S', '\n'}};
  const size_t at = out.size();
  out.resize(at + 4 * count);
  char* const begin = out.data() + at;
  char* put = begin;
  for (size_t i = 0; i < count; ++i) {
    const size_t word = yes[i] != 0 ? 1 : 0;
    std::memcpy(put, kWords[word], 4);
    put += 3 + word;
  }
  out.resize(at + static_cast<size_t>(put - begin));
}

void append_explained(AnswerFormat format, size_t query, const Explanation& why,
                      std::string& out) {
  if (format == AnswerFormat::kText) {
    append_text(why, out);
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
