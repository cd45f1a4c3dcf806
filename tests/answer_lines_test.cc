// The answers worded a block at a time, held to the line-at-a-time wording in every format.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli/answer_lines.h"

namespace pathclear {
namespace {

TEST(AppendAnswers, WordsEachLineAsAppendAnswer) {
  std::mt19937 random(3);
  // Answers of any nonzero byte are "YES"; runs of one answer, alternations and blocks that
  // begin past the first query and after text already in the output.
  std::vector<std::vector<uint8_t>> cases = {{}, {0}, {1}, {7}, {0, 0, 0}, {1, 1, 1},
                                             {1, 0, 1, 0, 255}};
  std::vector<uint8_t> drawn(1000);
  for (uint8_t& yes : drawn) yes = static_cast<uint8_t>(random() % 3);
  cases.push_back(drawn);
  for (const AnswerFormat format : {AnswerFormat::kText, AnswerFormat::kTsv, AnswerFormat::kJsonl}) {
    for (const std::vector<uint8_t>& yes : cases) {
      for (const size_t first : {size_t{1}, size_t{99}, size_t{1} << 40}) {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", "
                                        << yes.size() << " answers from " << first);
        std::string expected = "before\n";
        for (size_t i = 0; i < yes.size(); ++i) {
          append_answer(format, first + i, yes[i] != 0, expected);
        }
        std::string got = "before\n";
        append_answers(format, first, yes.data(), yes.size(), got);
        EXPECT_EQ(got, expected);
      }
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

}  // namespace
}  // namespace pathclear
