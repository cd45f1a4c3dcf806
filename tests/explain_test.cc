// --explain: hand cases for each rule of its lines, and random inputs held to a brute-force
// explaining oracle over every tree shape, one to three threads and every size gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.h"
#include "engine/common.h"
#include "explain_oracle.h"
#include "json_value.h"
#include "random_input.h"
#include "run_program.h"

namespace pathclear::test {
namespace {

// One way the program can run: its thread option and the sizes from which it takes other
// ways. The default sizes send small inputs the small inputs' way; with every gate open they
// go every other way the program has.
struct Way {
  const char* name;
  std::vector<std::string> args;  // the thread option
  SizeGates gates;
};

const Way kWays[] = {
    {"one_thread", {"--threads", "1"}, SizeGates{}},
    {"two_threads", {"--threads", "2"}, SizeGates{}},
    {"three_threads", {"--threads", "3"}, SizeGates{}},
    {"one_thread_gates_open", {"--threads", "1"}, kAllGatesOpen},
    {"two_threads_gates_open", {"--threads", "2"}, kAllGatesOpen},
    {"three_threads_gates_open", {"--threads", "3"}, kAllGatesOpen},
};

// The program's run with --explain in the given way; warnings of events outside the sweep's
// times, which many cases here have on purpose, are silenced.
RunResult run_explained(std::string_view input, const Way& way, Feed feed = Feed::kFile) {
  std::vector<std::string> args = {"--explain", "--quiet"};
  args.insert(args.end(), way.args.begin(), way.args.end());
  return run_program(input, args, feed, way.gates);
}

// "1 2\n" from {1, 2}, and so on: lines of numbers.
std::string lines(std::initializer_list<std::initializer_list<int64_t>> rows) {
  std::string text;
  for (const auto& row : rows) append_line(text, row);
  return text;
}

// A path 1 - 2 - ... - 60 with two raises of 9 at time 1, on 20..40 and on 30..50, which
// tie on 30..40; the edges are on lines 2 to 60 and the raises on lines 61 and 62.
std::string long_path_input() {
  std::string text = "60 2 4\n";
  for (int64_t x = 1; x < 60; ++x) text += std::to_string(x) + " " + std::to_string(x + 1) + "\n";
  return text + lines({{1, 9, 20, 40}, {1, 9, 30, 50}, {2, 1, 60}, {2, 60, 1}, {2, 35, 45}, {2, 45, 35}});
}

// ---------------------------------------------------------------------------------------
// Hand cases, one or two per rule.

struct ExplainCase {
  const char* name;
  std::string input;
  std::string expected;  // the exact standard output of --explain
};

void PrintTo(const ExplainCase& c, std::ostream* os) { *os << c.name; }

const ExplainCase kExplainCases[] = {
    // The README's worked example. The query "4 7 6" walks 7-3-6: 7-3 is not raised until
    // time 5, so the edge that blocks is 3-6, past the common ancestor 3.
    {"worked_example",
     "7 3 6\n1 2\n1 3\n2 4\n2 5\n3 6\n3 7\n2 5 4 5\n3 8 6 1\n5 2 4 7\n"
     "1 4 5\n2 4 5\n6 4 5\n4 7 6\n9 2 1\n8 6 7\n",
     "YES\n"
     "NO: edge 4-2 has mark 5 from update 1 (line 8)\n"
     "YES\n"
     "NO: edge 3-6 has mark 8 from update 2 (line 9)\n"
     "YES\n"
     "NO: edge 6-3 has mark 8 from update 2 (line 9)\n"},

    // Two updates give the edge the same mark: the one applied first wins, here the second
    // in the input, as its time is earlier.
    {"tie_goes_to_the_earlier_time_not_the_earlier_line",
     lines({{2, 2, 1}, {1, 2}, {3, 9, 1, 2}, {2, 9, 2, 1}, {5, 1, 2}}),
     "NO: edge 1-2 has mark 9 from update 2 (line 4)\n"},
    // Of two updates of one time and value, the one first in the input; a smaller value of
    // that time changes nothing.
    {"tie_within_a_time_goes_to_the_first_in_the_input",
     lines({{3, 3, 2}, {1, 2}, {2, 3}, {4, 7, 1, 3}, {4, 7, 3, 2}, {4, 6, 1, 3}, {5, 3, 1},
            {5, 2, 3}}),
     "NO: edge 3-2 has mark 7 from update 1 (line 4)\n"
     "NO: edge 2-3 has mark 7 from update 1 (line 4)\n"},
    // A larger value takes the edge over from its own time on, and not before.
    {"larger_value_takes_over_from_its_time",
     lines({{2, 2, 3}, {1, 2}, {1, 9, 1, 2}, {3, 12, 2, 1}, {1, 1, 2}, {3, 1, 2}, {10, 2, 1}}),
     "NO: edge 1-2 has mark 9 from update 1 (line 3)\n"
     "NO: edge 1-2 has mark 12 from update 2 (line 4)\n"
     "NO: edge 2-1 has mark 12 from update 2 (line 4)\n"},

    // The path 2-1-3 is blocked only on the second node's side of the ancestor 1, where the
    // end nearer the first node is the upper one.
    {"blocking_edge_past_the_common_ancestor",
     lines({{3, 1, 2}, {1, 2}, {1, 3}, {1, 5, 1, 3}, {2, 2, 3}, {2, 3, 2}}),
     "NO: edge 1-3 has mark 5 from update 1 (line 4)\n"
     "NO: edge 3-1 has mark 5 from update 1 (line 4)\n"},
    // The first blocking edge along the walk, not the one of the largest mark.
    {"first_blocking_edge_along_the_walk",
     lines({{4, 2, 2}, {1, 2}, {2, 3}, {3, 4}, {1, 5, 2, 3}, {1, 50, 3, 4}, {4, 4, 1}, {4, 1, 4}}),
     "NO: edge 4-3 has mark 50 from update 2 (line 6)\n"
     "NO: edge 2-3 has mark 5 from update 1 (line 5)\n"},
    // The blocking edge lies inside a long chain, walked both ways, where the raises tie.
    {"blocking_edge_inside_a_long_chain", long_path_input(),
     "NO: edge 20-21 has mark 9 from update 1 (line 61)\n"
     "NO: edge 50-49 has mark 9 from update 2 (line 62)\n"
     "NO: edge 35-36 has mark 9 from update 1 (line 61)\n"
     "NO: edge 45-44 has mark 9 from update 2 (line 62)\n"},

    // Updates of one value, each the only one on its edge: however the updates of a value
    // are shared out, each query finds its own.
    {"one_value_on_separate_edges",
     lines({{7, 6, 6}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 20, 1, 2},
            {2, 20, 3, 1}, {3, 20, 1, 4}, {4, 20, 5, 1}, {5, 20, 1, 6}, {6, 20, 7, 1},
            {10, 2, 1}, {11, 1, 3}, {12, 4, 1}, {13, 1, 5}, {14, 6, 1}, {15, 7, 1}}),
     "NO: edge 2-1 has mark 20 from update 1 (line 8)\n"
     "NO: edge 1-3 has mark 20 from update 2 (line 9)\n"
     "NO: edge 4-1 has mark 20 from update 3 (line 10)\n"
     "NO: edge 1-5 has mark 20 from update 4 (line 11)\n"
     "NO: edge 6-1 has mark 20 from update 5 (line 12)\n"
     "NO: edge 7-1 has mark 20 from update 6 (line 13)\n"},

    // Queries at times the sweep never reaches, even between a node and itself.
    {"times_outside_the_sweep",
     lines({{2, 1, 6}, {1, 2}, {1, 9, 1, 2}, {0, 1, 2}, {100001, 1, 2}, {-7, 2, 1},
            {2147483647, 1, 1}, {-2147483648, 2, 2}, {100000, 1, 2}}),
     "NO: time 0 is outside 1..100000\n"
     "NO: time 100001 is outside 1..100000\n"
     "NO: time -7 is outside 1..100000\n"
     "NO: time 2147483647 is outside 1..100000\n"
     "NO: time -2147483648 is outside 1..100000\n"
     "YES\n"},

    // An update's line is the line of its time, wherever its other numbers are.
    {"updates_spanning_several_lines",
     "2 2 2\n1 2\n\n7\n  9\n1\n2\n3 4\r\n1 2\n8 1 2\n3 2 1\n",
     "NO: edge 1-2 has mark 9 from update 1 (line 4)\n"
     "NO: edge 2-1 has mark 4 from update 2 (line 8)\n"},
    // Ordinals count every update of the input, those that can never block a query too.
    {"ordinals_count_every_update",
     lines({{2, 3, 1}, {1, 2}, {0, 9, 1, 2}, {5, 2, 1, 2}, {2, 8, 2, 1}, {3, 1, 2}}),
     "NO: edge 1-2 has mark 8 from update 3 (line 5)\n"},
};

class ExplainExamples : public ::testing::TestWithParam<ExplainCase> {};

TEST_P(ExplainExamples, PrintsExpectedLinesEveryWay) {
  const ExplainCase& c = GetParam();
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const RunResult r = run_explained(c.input, way);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.expected);
  }
}

// The oracle the random inputs are checked against gets the hand cases right too.
TEST_P(ExplainExamples, OracleAgrees) {
  const ExplainCase& c = GetParam();
  EXPECT_EQ(oracle_explained(c.input).out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Explain, ExplainExamples, ::testing::ValuesIn(kExplainCases),
                         test::CaseName());

// A rejected input prints no line at all, explained or not.
TEST(ExplainCommandLine, RejectedInputPrintsNothing) {
  const RunResult r = run_program("3 0 1\n1 2\n2 1\n1 1 3\n", {"--explain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pathclear: -:3:1: edge 2 repeats edge 1 (nodes 2 and 1): the edges must form a tree\n");
}

TEST(ExplainCommandLine, HelpDescribesTheLines) {
  const RunResult r = run_program("", {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--explain"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NO: edge X-Y has mark M from update U (line L)\n"), std::string::npos);
  EXPECT_NE(r.out.find("NO: time T is outside 1..100000\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The machine-readable forms, read back field by field.

// One field of a line read back: its text, and whether it was empty (tsv) or null (jsonl).
struct Field {
  std::string key;
  std::string text;
  bool empty = false;
};

// The fields of a tsv row under `header`.
std::vector<Field> tsv_fields(const std::vector<std::string>& header, const std::string& row) {
  std::vector<std::string> texts = {""};
  for (const char ch : row) {
    if (ch == '\t') {
      texts.emplace_back();
    } else {
      texts.back() += ch;
    }
  }
  EXPECT_EQ(texts.size(), header.size()) << "fields of \"" << row << "\"";
  std::vector<Field> fields;
  for (size_t k = 0; k < std::min(texts.size(), header.size()); ++k) {
    fields.push_back({header[k], texts[k], texts[k].empty()});
  }
  return fields;
}

// The fields of a JSON object on one line whose values are numbers, strings or null; fails
// the test on anything else.
std::vector<Field> json_fields(const std::string& line) {
  std::vector<Field> fields;
  JsonValue object;
  try {
    object = parse_json(line);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << " in " << line;
    return fields;
  }
  EXPECT_EQ(object.kind, JsonValue::Kind::kObject) << line;
  for (size_t k = 0; k < object.keys.size(); ++k) {
    const JsonValue& value = object.items[k];
    EXPECT_TRUE(value.kind == JsonValue::Kind::kNull || value.kind == JsonValue::Kind::kNumber ||
                value.kind == JsonValue::Kind::kString)
        << object.keys[k] << " in " << line;
    fields.push_back({object.keys[k], value.text, value.kind == JsonValue::Kind::kNull});
  }
  return fields;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line has no line feed";
  return out;
}

// The fields query `ordinal` should have, by the oracle's record of it: every field of an
// explained line, or only the query and its answer.
std::vector<Field> expected_fields(size_t ordinal, const OracleRecord& record, bool explain) {
  const bool blocked = record.reason == "blocked-edge";
  const auto number = [&](const char* key, int64_t value) {
    return Field{key, blocked ? std::to_string(value) : "", !blocked};
  };
  std::vector<Field> fields = {{"query", std::to_string(ordinal), false},
                               {"answer", record.reason.empty() ? "YES" : "NO", false}};
  if (!explain) return fields;
  fields.push_back({"reason", record.reason, record.reason.empty()});
  for (const Field& f : {number("x", record.x), number("y", record.y),
                         number("mark", record.mark), number("update", record.update),
                         number("line", record.line), number("column", record.column)}) {
    fields.push_back(f);
  }
  // The query's time, for time-outside alone, last so that the columns before keep their
  // places.
  const bool outside = record.reason == "time-outside";
  fields.push_back({"time", outside ? std::to_string(record.time) : "", !outside});
  return fields;
}

// Checks `out`, written in `format`, line by line against the oracle's records.
void check_form(const std::string& format, bool explain, const std::string& out,
                const std::vector<OracleRecord>& records) {
  std::vector<std::string> rows = split_lines(out);
  std::vector<std::string> header;
  if (format == "tsv") {
    ASSERT_FALSE(rows.empty());
    std::istringstream names(rows.front());
    for (std::string name; std::getline(names, name, '\t');) header.push_back(name);
    rows.erase(rows.begin());
    std::vector<std::string> wanted;
    for (const Field& f : expected_fields(1, OracleRecord{}, explain)) wanted.push_back(f.key);
    EXPECT_EQ(header, wanted);
  }
  ASSERT_EQ(rows.size(), records.size()) << out;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    const std::vector<Field> got = format == "tsv" ? tsv_fields(header, rows[i]) : json_fields(rows[i]);
    const std::vector<Field> want = expected_fields(i + 1, records[i], explain);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].key, want[k].key);
      EXPECT_EQ(got[k].text, want[k].text) << want[k].key;
      EXPECT_EQ(got[k].empty, want[k].empty) << want[k].key;
    }
  }
}

// Every hand case, each reason and field among them, in both forms, with and without
// --explain, from a file and a pipe, on one thread and on three with every gate open.
TEST(ExplainFormats, TsvAndJsonlMatchTheOracleRecords) {
  int64_t blocked = 0;
  int64_t outside = 0;
  int64_t yes = 0;
  for (const ExplainCase& c : kExplainCases) {
    SCOPED_TRACE(c.name);
    const Explained expected = oracle_explained(c.input);
    ASSERT_EQ(expected.out, c.expected);
    for (const OracleRecord& r : expected.records) {
      blocked += r.reason == "blocked-edge";
      outside += r.reason == "time-outside";
      yes += r.reason.empty();
    }
    for (const std::string format : {"tsv", "jsonl"}) {
      for (const bool explain : {false, true}) {
        for (const Feed feed : {Feed::kFile, Feed::kPipe}) {
          for (const Way& way : {kWays[0], kWays[5]}) {
            SCOPED_TRACE(format + (explain ? " explained, " : ", ") + way.name +
                         (feed == Feed::kPipe ? ", pipe" : ", file"));
            std::vector<std::string> args = {"--quiet", "--format=" + format};
            if (explain) args.push_back("--explain");
            args.insert(args.end(), way.args.begin(), way.args.end());
            const RunResult r = run_program(c.input, args, feed, way.gates);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            check_form(format, explain, r.out, expected.records);
          }
        }
      }
    }
  }
  // The cases hold every reason, a tie and an update over several lines among them.
  EXPECT_GE(blocked, 20);
  EXPECT_GE(outside, 5);
  EXPECT_GE(yes, 3);
}

// A column is the byte of the line at which the update's time starts, spaces and tabs
// before it counted, for updates after others on one line too.
TEST(ExplainFormats, ColumnsOfUpdatesWrittenOnOneLine) {
  const std::string input = "3 3 3\n1 2 2 3\n \t1 5 1 2   2 6 2 3 3 9 3 3\n4 1 2\n4 2 3\n4 1 3\n";
  const Explained expected = oracle_explained(input);
  ASSERT_EQ(expected.records.size(), 3u);
  EXPECT_EQ(expected.records[0].column, 3);   // the first update, after a space and a tab
  EXPECT_EQ(expected.records[1].column, 13);  // the second, on the same line
  for (const std::string format : {"tsv", "jsonl"}) {
    const RunResult r = run_program(input, {"--explain", "--format", format});
    EXPECT_EQ(r.status, 0) << r.err;
    check_form(format, true, r.out, expected.records);
  }
}

// A run with no queries writes the tsv header alone, the one of --explain with it; text
// and jsonl have no header, so nothing is written.
TEST(ExplainFormats, NoQueriesOnlyTheHeader) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--format=tsv"}, "query\tanswer\n"},
      {{"--format=tsv", "--explain"},
       "query\tanswer\treason\tx\ty\tmark\tupdate\tline\tcolumn\ttime\n"},
      {{"--format=jsonl"}, ""},
      {{"--format=jsonl", "--explain"}, ""},
      {{"--format=text"}, ""},
      {{"--explain"}, ""},
  };
  for (const Case& c : cases) {
    for (const char* input : {"1 0 0\n", "2 1 0\n1 2\n1 5 1 2\n"}) {
      for (const Feed feed : {Feed::kFile, Feed::kPipe}) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " on " + input);
        const RunResult r = run_program(input, c.args, feed);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Random inputs against the explaining oracle.

// The first word of every line: what the plain run prints.
std::string first_words(const std::string& explained) {
  std::istringstream in(explained);
  std::string out;
  for (std::string line; std::getline(in, line);) out += line.substr(0, line.find(':')) + "\n";
  return out;
}

// Runs `inputs_per_shape` random inputs of each shape every way, each against the oracle
// and its first words against the plain run. The rules must all come up often enough; the
// crowd has few times and values, so that many updates give an edge the same mark.
void check_against_oracle(const RandomSetup& crowd, uint64_t base_seed, int inputs_per_shape) {
  Explained tally;
  int mismatches = 0;
  for (const Shape shape : kShapes) {
    for (int i = 0; i < inputs_per_shape && mismatches < 3; ++i) {
      const uint64_t seed = input_seed(base_seed, i, shape);
      Rng rng(seed);
      const std::string input = random_input(crowd, kBrokenLinesStyle, shape, rng).text;
      const Explained expected = oracle_explained(input);
      tally.blocked += expected.blocked;
      tally.tied += expected.tied;
      tally.second_side += expected.second_side;
      tally.outside += expected.outside;
      const RunResult plain = run_program(input);
      EXPECT_EQ(first_words(expected.out), plain.out) << shape_name(shape) << ", seed " << seed;
      for (const Way& way : kWays) {
        const RunResult r = run_explained(input, way, i % 2 == 0 ? Feed::kFile : Feed::kPipe);
        if (r.status != 0 || !r.err.empty() || r.out != expected.out) {
          ++mismatches;
          ADD_FAILURE() << "shape " << shape_name(shape) << ", seed " << seed << ", " << way.name
                        << ": status " << r.status << ", stderr \"" << r.err << "\"\nexpected:\n"
                        << expected.out << "actual:\n" << r.out;
        }
      }
    }
  }
  EXPECT_GE(tally.blocked, 500);
  EXPECT_GE(tally.tied * 6, tally.blocked) << "too few ties: " << tally.tied;
  EXPECT_GE(tally.second_side * 10, tally.blocked) << "too few past the ancestor";
  EXPECT_GE(tally.outside * 50, tally.blocked) << "too few times outside the sweep";
  std::cout << "[          ] " << tally.blocked << " blocked, " << tally.tied << " tied, "
            << tally.second_side << " past the ancestor, " << tally.outside << " outside\n";
}

TEST(ExplainDifferential, SmallTreesMatchOracle) {
  const RandomSetup crowd{1, 30, 24, 16, {0, 1, 1, 2, 2, 2, 3, 3, 4, 4, 100001},
                    {-1, 4, 4, 4, 5, 100000}};
  check_against_oracle(crowd, 20250101, 120);
}

// Larger trees split paths into many chains; values of few kinds make mark sets of many
// updates, which go on a store even at the default sizes.
TEST(ExplainDifferential, MediumTreesMatchOracle) {
  RandomSetup crowd{200, 1500, 300, 300, {}, {}};
  for (int64_t t = 1; t <= 30; ++t) crowd.times.push_back(t);
  crowd.times.push_back(100001);
  for (int64_t w = 1; w <= 40; ++w) crowd.values.push_back(w);
  crowd.values.push_back(100000);
  check_against_oracle(crowd, 777, 4);
  crowd.values = {30, 31, 100000};
  check_against_oracle(crowd, 4242, 3);
}

// Marks that differ only in the high digits of their value, beside small ones: the updates
// and queries are sorted by mark a digit at a time, as many digits of equal width as the
// largest value's 25 bits take (three of 9 bits here), and a sort that missed a digit or a
// bit would put 512 before 511, 2^18 before 2^18 - 1, or 2^24 before 2^24 - 1.
TEST(ExplainDifferential, MarksDifferingInHighDigitsMatchOracle) {
  const RandomSetup crowd{1, 30, 48, 16, {1, 2, 2, 3, 3, 4, 100001},
                          {2, 2, 511, 512, 512, 65535, 65536, 65536, 262143, 262144, 262144,
                           16777215, 16777216}};
  check_against_oracle(crowd, 20261221, 40);
}

// Every update of one value: one mark set, cut into segments among the threads.
TEST(ExplainDifferential, OneValueMatchesOracle) {
  RandomSetup crowd{200, 1500, 400, 300, {}, {50}};
  for (int64_t t = 1; t <= 40; ++t) crowd.times.push_back(t);
  crowd.times.push_back(0);
  check_against_oracle(crowd, 99, 3);
}

}  // namespace
}  // namespace pathclear::test
