// The answers worded many lines at a time, held to the line-at-a-time wording in every format:
// across the numbers where the digit count grows or a carry runs through several digits, and
// through the program, across its output buffers; and an explanation's text line written in
// place, across the digit counts of its numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli/answer_lines.h"
#include "run_program.h"

namespace pathclear {
namespace {

constexpr AnswerFormat kFormats[] = {AnswerFormat::kText, AnswerFormat::kTsv,
                                     AnswerFormat::kJsonl};

// The lines of `yes` from query `first` on, one append_answer() at a time.
std::string line_at_a_time(AnswerFormat format, size_t first, const std::vector<uint8_t>& yes) {
  std::string lines;
  for (size_t i = 0; i < yes.size(); ++i) append_answer(format, first + i, yes[i] != 0, lines);
  return lines;
}

// The lines put_answers() writes of `yes` from query `first` on, in the room its contract
// asks for, amid guard bytes. Fails the test when it writes before its start, past the
// bytes it may write over, or returns an end beyond its room.
std::string put_in_room(AnswerFormat format, size_t first, const std::vector<uint8_t>& yes) {
  const size_t room =
      yes.size() * most_answer_line(format, first + yes.size() - 1) + kAnswersOverwrite;
  constexpr size_t kGuard = 64;
  constexpr char kUnwritten = '#';
  std::vector<char> buffer(kGuard + room + kGuard, kUnwritten);
  char* const put = buffer.data() + kGuard;
  char* const end = put_answers(format, first, yes.data(), yes.size(), put);
  const size_t written = static_cast<size_t>(end - put);
  EXPECT_LE(written + kAnswersOverwrite, room);
  // The offsets of the first byte written in the guards, or the guards' ends when none is.
  const auto written_at = [&](size_t from, size_t to) {
    return static_cast<size_t>(
        std::find_if(buffer.begin() + static_cast<ptrdiff_t>(from),
                     buffer.begin() + static_cast<ptrdiff_t>(to),
                     [&](char byte) { return byte != kUnwritten; }) -
        buffer.begin());
  };
  EXPECT_EQ(written_at(0, kGuard), kGuard) << "written before its start";
  const size_t untouched_from = std::min(kGuard + written + kAnswersOverwrite, buffer.size());
  EXPECT_EQ(written_at(untouched_from, buffer.size()), buffer.size())
      << "written past the bytes it may write over, which end at " << untouched_from;
  return std::string(put, end);
}

// "" when `got` is `expected`; otherwise where they part, and the lines there. (The lines
// run to megabytes, too many for a test's message in full.)
std::string first_difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  const size_t at = static_cast<size_t>(
      std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin());
  const size_t line = got.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line == std::string::npos || at == 0 ? 0 : line + 1;
  return "byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (" +
         std::to_string(expected.size()) + " expected): got \"" + got.substr(from, 60) +
         "\", expected \"" + expected.substr(from, 60) + "\"";
}

// `count` answers drawn from `random`, of 0 and of nonzero bytes that are all "YES".
std::vector<uint8_t> drawn_answers(std::mt19937& random, size_t count) {
  constexpr uint8_t kBytes[] = {0, 1, 0, 1, 7, 255};
  std::vector<uint8_t> yes(count);
  for (uint8_t& answer : yes) answer = kBytes[random() % std::size(kBytes)];
  return yes;
}

TEST(PutAnswers, AcrossDigitCountsAndCarries) {
  constexpr size_t kTop = std::numeric_limits<size_t>::max();
  struct Case {
    size_t first;
    size_t count;
  };
  std::vector<Case> cases = {
      {1, 1}, {1, 9}, {1, 10}, {1, 11}, {13, 40},
      {1, 100000},  // every number of 1 to 5 digits
      {9, 1}, {10, 1}, {99, 2}, {100, 1}, {999999, 1}, {999999, 3}, {1000000, 1},
      {kTop - 24, 25}, {kTop, 1},  // the last numbers there are
  };
  size_t power = 1;
  for (int digits = 1; digits < std::numeric_limits<size_t>::digits10 + 1; ++digits) {
    power *= 10;
    // Just below one more digit: the head grows, and at some counts is copied wider.
    cases.push_back({power - 3, 7});
    // Just below a carry through every digit but the first, inside one digit count.
    if (power <= kTop / 2) cases.push_back({2 * power - 3, 7});
  }
  std::mt19937 random(5);
  for (const AnswerFormat format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", "
                                      << c.count << " answers from " << c.first);
      const std::vector<uint8_t> yes = drawn_answers(random, c.count);
      EXPECT_EQ(first_difference(put_in_room(format, c.first, yes),
                                 line_at_a_time(format, c.first, yes)),
                "");
    }
  }
}

TEST(PutAnswers, AnyRunOfAnswers) {
  std::mt19937 random(3);
  // Answers of any nonzero byte are "YES"; runs of one answer, alternations, none at all.
  std::vector<std::vector<uint8_t>> cases = {{}, {0}, {1}, {7}, {0, 0, 0}, {1, 1, 1},
                                             {1, 0, 1, 0, 255}};
  cases.push_back(drawn_answers(random, 1000));
  for (const AnswerFormat format : kFormats) {
    for (const std::vector<uint8_t>& yes : cases) {
      for (const size_t first : {size_t{1}, size_t{99}, size_t{1} << 40}) {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", "
                                        << yes.size() << " answers from " << first);
        EXPECT_EQ(first_difference(put_in_room(format, first, yes),
                                   line_at_a_time(format, first, yes)),
                  "");
      }
    }
  }
}

// The program's answers fill several output buffers: every line of every buffer, in each
// format, as append_answer() words it, on one thread and on several.
TEST(PrintAnswers, AcrossOutputBuffers) {
  // Over a megabyte even of text, the shortest lines.
  constexpr size_t kQueries = 320000;
  // Two nodes whose edge holds a mark of 50000 from time 1 on: a query on it is YES from time
  // 50001 on, and one from a node to itself always is.
  constexpr int kMark = 50000;
  std::string input = "2 1 " + std::to_string(kQueries) + "\n1 2\n1 " + std::to_string(kMark) +
                      " 1 2\n";
  std::mt19937 random(11);
  std::vector<uint8_t> yes(kQueries);
  for (size_t i = 0; i < kQueries; ++i) {
    const int time = 1 + static_cast<int>(random() % 100000);
    const bool itself = random() % 8 == 0;
    input += std::to_string(time) + (itself ? " 2 2\n" : random() % 2 == 0 ? " 1 2\n" : " 2 1\n");
    yes[i] = itself || time > kMark ? 1 : 0;
  }
  for (const AnswerFormat format : kFormats) {
    std::string expected;
    append_answer_header(format, false, expected);
    expected += line_at_a_time(format, 1, yes);
    const char* name = format == AnswerFormat::kText  ? "text"
                       : format == AnswerFormat::kTsv ? "tsv"
                                                      : "jsonl";
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(testing::Message() << name << " on " << threads << " threads");
      const test::RunResult run =
          test::run_program(input, {std::string("--format=") + name, "-j", threads});
      EXPECT_EQ(run.status, 0) << run.err;
      ASSERT_GT(run.out.size(), size_t{1} << 20);
      EXPECT_EQ(first_difference(run.out, expected), "");
    }
  }
}

// Query numbers past the largest int64_t are printed as the unsigned numbers they are.
TEST(AppendAnswer, NumbersPastTheSignedRange) {
  struct Case {
    AnswerFormat format;
    size_t query;
    const char* line;
  };
  const Case cases[] = {
      {AnswerFormat::kTsv, size_t{1} << 63, "9223372036854775808\tYES\n"},
      {AnswerFormat::kTsv, std::numeric_limits<size_t>::max(), "18446744073709551615\tYES\n"},
      {AnswerFormat::kJsonl, std::numeric_limits<size_t>::max(),
       "{\"query\":18446744073709551615,\"answer\":\"YES\"}\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    append_answer(c.format, c.query, true, line);
    EXPECT_EQ(line, c.line);
  }
}

// The text line of an explanation, written in place, across every digit count of each of
// its numbers, the line's and the time's to their widest: the digits written two at a
// time from the last must come out as the standard library's.
TEST(PutExplainedText, EveryDigitCountOfEveryNumber) {
  std::vector<int64_t> widths = {0};
  for (int64_t power = 1; power <= std::numeric_limits<int64_t>::max() / 10; power *= 10) {
    widths.push_back(power - 1);
    widths.push_back(power);
    widths.push_back(power + 1);
  }
  widths.push_back(std::numeric_limits<int64_t>::max());
  const auto narrow = [](int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
  };
  const auto text_of = [](const Explanation& why) {
    std::array<char, kMostExplainedText> line{};
    return std::string(line.data(), put_explained_text(why, line.data()));
  };
  for (const int64_t v : widths) {
    const int32_t n = narrow(v);
    // Each number in a place of its own, the others small, so that a wrong digit count
    // in one shows in the line.
    const Explanation blocked{.reason = Reason::kBlockedEdge, .x = n, .y = 7, .mark = 3,
                              .update = n, .line = v, .column = 1};
    EXPECT_EQ(text_of(blocked), "NO: edge " + std::to_string(n) + "-7 has mark 3 from update " +
                                    std::to_string(n) + " (line " + std::to_string(v) + ")\n");
    const Explanation marked{.reason = Reason::kBlockedEdge, .x = 1, .y = n, .mark = n,
                             .update = 2, .line = 5, .column = 1};
    EXPECT_EQ(text_of(marked), "NO: edge 1-" + std::to_string(n) + " has mark " +
                                   std::to_string(n) + " from update 2 (line 5)\n");
    for (const int32_t t : {n, static_cast<int32_t>(-n - 1)}) {
      const Explanation outside{.reason = Reason::kTimeOutside, .time = t};
      EXPECT_EQ(text_of(outside),
                "NO: time " + std::to_string(t) + " is outside 1..100000\n");
    }
  }
  EXPECT_EQ(text_of(Explanation{}), "YES\n");
  // The widest line fills the room it is given.
  const Explanation widest{.reason = Reason::kBlockedEdge,
                           .x = std::numeric_limits<int32_t>::min(),
                           .y = std::numeric_limits<int32_t>::min(),
                           .mark = std::numeric_limits<int32_t>::min(),
                           .update = std::numeric_limits<int32_t>::min(),
                           .line = std::numeric_limits<int64_t>::min()};
  EXPECT_EQ(text_of(widest).size(), kMostExplainedText);
  std::string appended;
  append_explained(AnswerFormat::kText, 1, widest, appended);
  EXPECT_EQ(appended, text_of(widest));
}

}  // namespace
}  // namespace pathclear
