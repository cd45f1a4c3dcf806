// Where each update was read, kept by read_file() and read() with ReadOptions::places: the
// line and column solve() gives in its Records must be those the program's --explain
// --format=jsonl prints for the same text.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "json_value.h"
#include "pathclear/pathclear.h"
#include "random_input.h"
#include "run_program.h"
#include "temp_dir.h"

namespace pathclear::test {
namespace {

// What the program says of one query, as far as the places go.
struct Told {
  bool yes;
  int64_t update;  // 0 when null
  int64_t line;
  int64_t column;
};

// The number of a JSON value, or 0 for null.
int64_t number_or_zero(const JsonValue& value) {
  return value.kind == JsonValue::Kind::kNull ? 0 : std::stoll(value.text);
}

// The program's --explain --format=jsonl of `text`, query by query.
std::vector<Told> program_told(const std::string& text) {
  const RunResult run = run_program(text, {"--explain", "--format=jsonl", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Told> told;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const JsonValue object = parse_json(line);
    told.push_back({object["answer"].text == "YES", number_or_zero(object["update"]),
                    number_or_zero(object["line"]), number_or_zero(object["column"])});
  }
  return told;
}

// Fails unless `result`'s records tell what the program told; returns how many of them name
// an update, whose place was compared.
int expect_same_places(const Result& result, const std::vector<Told>& told) {
  EXPECT_EQ(result.records.size(), told.size());
  int placed = 0;
  for (size_t i = 0; i < std::min(result.records.size(), told.size()); ++i) {
    const Record& r = result.records[i];
    SCOPED_TRACE("query " + std::to_string(i + 1));
    EXPECT_EQ(r.answer, told[i].yes);
    EXPECT_EQ(r.update, told[i].update);
    EXPECT_EQ(r.line, told[i].line);
    EXPECT_EQ(r.column, told[i].column);
    if (told[i].update != 0) ++placed;
  }
  return placed;
}

// Inputs whose updates' times stand where a reader may lose count: several updates to a
// line, a time alone at a line's end, white space of every kind (a carriage return is no
// line break), signs and leading zeros, more spaces than the quick way of reading takes, and
// the last update at the input's very end, which the careful way reads.
struct PlaceCase {
  const char* name;
  std::string text;
};
const PlaceCase kPlaceCases[] = {
    {"one update a line", "3 2 3\n1 2\n2 3\n2 5 1 3\n3 8 2 3\n4 1 3\n5 2 3\n9 1 2\n"},
    {"updates on one line", "3 3 3\n1 2 2 3\n1 9 1 2 2 9 2 3 3 9 1 3\n4 1 2 5 2 3 6 1 3\n"},
    {"time alone at a line's end", "3 2 2\n1 2\n2 3\n   2\n7 1 3 \t\t4\n7\n2\n3\n5 1 3 6 2 1\n"},
    {"every white space", "3 2 2\r\n1\t2\v2 3\f\r\n \v\f1 6\r\n1 2\r\n\t\t3 6 2 3\n4 1 3 4 3 2\n"},
    {"signs and leading zeros",
     "3 2 2\n1 2\n2 3\n+0001 +6 1 2\n  -0 9 2 3\n00002 2 1\n+3 1 3\n"},
    {"long runs of spaces",
     "3 2 2\n1 2\n2 3\n" + std::string(40, ' ') + "1 9 1 3\n" + std::string(17, ' ') +
         "\n" + std::string(300, ' ') + "2 9 2 3\n5 1 3\n6 3 2\n"},
    {"last update at the end", "2 2 1\n1 2\n1 9 1 2\n1 4 1 2 2 1 2"},
};

// The text read by read_file() and by read() from a pipe, with its places kept, solved
// with explain on 1 and 4 threads: every record's update, line and column are the program's.
TEST(ReadPlaces, RecordsTellTheProgramsPlaces) {
  const TempDir dir("places");
  for (const PlaceCase& c : kPlaceCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Told> told = program_told(c.text);
    const std::string path = dir.write("case.in", c.text);
    const Problem from_file = read_file(path, ReadOptions{.places = true});
    const PipeFeeder pipe(c.text);
    const Problem from_pipe = read(pipe.get(), "-", ReadOptions{.places = true});
    int placed = 0;
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      placed = expect_same_places(solve(from_file, {.threads = threads, .explain = true}), told);
      expect_same_places(solve(from_pipe, {.threads = threads, .explain = true}), told);
    }
    // A copy shares the places with the tables.
    const Problem copy = from_file;
    expect_same_places(solve(copy, {.explain = true}), told);
    EXPECT_GE(placed, 1) << "no query of the case names an update";
  }
}

// Random inputs, with line breaks inside updates and any white space, the largest over the
// reader's 1 MiB block, so that updates are read across a block's end: the same.
TEST(ReadPlaces, RandomInputsTellTheProgramsPlaces) {
  const TempDir dir("places");
  const RandomSetup small = {1, 40, 60, 60, {1, 2, 3, 4, 5, 6, 7, 8, 100001},
                             {1, 2, 3, 5, 8, 100000}};
  const RandomSetup large = {2000, 4000, 60000, 20000, {1, 2, 50, 500, 5000, 50000},
                             {3, 60, 600, 6000, 100000}, 50000, 15000};
  int placed = 0;
  for (const Shape shape : kShapes) {
    for (int index = 0; index < 6; ++index) {
      SCOPED_TRACE(std::string(shape_name(shape)) + " input " + std::to_string(index));
      Rng rng(input_seed(4711, index, shape));
      const bool is_large = index == 0 && shape == Shape::kRandom;
      const RandomInput input = random_input(is_large ? large : small,
                                             index % 2 == 0 ? kBrokenLinesStyle
                                                            : kAnyWhitespaceStyle,
                                             shape, rng);
      if (is_large) {
        ASSERT_GT(input.text.size(), size_t{1} << 20);
      }
      const std::string path = dir.write("random.in", input.text);
      const Problem problem = read_file(path, ReadOptions{.places = true});
      placed += expect_same_places(solve(problem, {.threads = 3, .explain = true}),
                                   program_told(input.text));
    }
  }
  EXPECT_GT(placed, 1000);
}

// Read without ReadOptions::places, as by default, a problem keeps no places: its records
// name the updates but put them at line and column 0.
TEST(ReadPlaces, NoPlacesUnlessAsked) {
  const TempDir dir("places");
  const std::string path = dir.write("small.in", kPlaceCases[0].text);
  for (const Problem& problem : {read_file(path), read_file(path, ReadOptions{})}) {
    const Result result = solve(problem, {.explain = true});
    int named = 0;
    for (const Record& r : result.records) {
      EXPECT_EQ(r.line, 0);
      EXPECT_EQ(r.column, 0);
      if (r.update != 0) ++named;
    }
    EXPECT_GT(named, 0);
  }
}

}  // namespace
}  // namespace pathclear::test
