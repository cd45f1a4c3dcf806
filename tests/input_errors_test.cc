// Rejected inputs: each must end with status 1, nothing on standard output and exactly one
// located message on standard error. Also the inputs at the edge of what is accepted, which
// a too strict reader would reject.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "run_program.h"

namespace pathclear {
namespace {

using namespace std::string_literals;
using test::run_program;

// One rejected input and the message it must produce.
struct Rejected {
  std::string name;   // test name
  std::string input;  // the whole standard input
  std::string err;    // the expected standard error, "pathclear: " and newline included
};

// Failures name the case rather than dump its bytes.
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

// The message for a problem at line:column of standard input.
std::string at(int line, int column, const std::string& what) {
  return "pathclear: -:" + std::to_string(line) + ":" + std::to_string(column) + ": " + what +
         "\n";
}

std::string bad_token(const std::string& field, const std::string& shown) {
  return "expected an integer (" + field + "), found " + shown;
}

std::string out_of_range(const std::string& field, const std::string& shown) {
  return "integer out of range (" + field + "): " + shown +
         " is not between -2147483648 and 2147483647";
}

// A count in the header is never negative, which its message says.
std::string count_out_of_range(const std::string& field, const std::string& shown) {
  return "integer out of range (" + field + "): " + shown + " is not between 0 and 2147483647";
}

const std::string kHeaderEnded =
    "input ended in the header: expected node count, update count, query count";
const std::string kNotTree = ": the edges must form a tree";

// The reader takes its input in blocks of this size; inputs around it check that lines and
// columns carry over from one block to the next.
constexpr size_t kMiB = size_t{1} << 20;

std::vector<Rejected> rejected_cases() {
  std::vector<Rejected> cases = {
      // Tokens that are not an optional sign followed by decimal digits.
      {"Decimal", "3 1 1\n1 2\n2 3\n1 2.5 1 3\n1 1 3\n",
       at(4, 3, bad_token("the value of update 1", "\"2.5\""))},
      {"TrailingLetter", "2x 0 0\n", at(1, 1, bad_token("the node count in the header", "\"2x\""))},
      {"Letter", "2 2 0\n1 2\n1 1 1 2\n10000 x 1 2\n",
       at(4, 7, bad_token("the value of update 2", "\"x\""))},
      {"DoubleSign", "3 0 1\n1 2\n2 3\n--2 1 1\n",
       at(4, 1, bad_token("the time of query 1", "\"--2\""))},
      {"LoneMinus", "2 0 1\n1 -\n", at(2, 3, bad_token("the second node of edge 1", "\"-\""))},
      {"LonePlus", "2 0 1 + 2", at(1, 7, bad_token("the first node of edge 1", "\"+\""))},
      {"SignInside", "3 0 0\n1-2\n", at(2, 1, bad_token("the first node of edge 1", "\"1-2\""))},
      {"NulInsideToken", "3 0 1\n1 2\n2 3\n1 1\0003 2\n"s,
       at(4, 3, bad_token("the first node of query 1", "\"1\\x003\""))},
      {"LoneNul", "\0"s, at(1, 1, bad_token("the node count in the header", "\"\\x00\""))},
      {"HighByte", "1 0 0\xff", at(1, 5, bad_token("the query count in the header", "\"0\\xff\""))},
      {"NonBreakingSpaceIsNotSpace", "1\xc2\xa0" "0 0",
       at(1, 1, bad_token("the node count in the header", "\"1\\xc2\\xa00\""))},
      // A byte-order mark is named: at the start with the command that drops it, further in
      // (files joined) alone; UTF-16 text, in either byte order, as what it is.
      {"ByteOrderMark", "\xef\xbb\xbf" "3 0 0\n1 2\n2 3\n",
       at(1, 1, "expected an integer (the node count in the header), found a UTF-8 "
                "byte-order mark before \"3\"; remove it first, e.g. tail -c +4 FILE | "
                "pathclear")},
      {"ByteOrderMarkAlone", "\xef\xbb\xbf 1 0 0",
       at(1, 1, "expected an integer (the node count in the header), found a UTF-8 "
                "byte-order mark; remove it first, e.g. tail -c +4 FILE | pathclear")},
      {"ByteOrderMarkBeforeALongToken", "\xef\xbb\xbf" + std::string(30, '7'),
       at(1, 1, "expected an integer (the node count in the header), found a UTF-8 "
                "byte-order mark before \"" + std::string(21, '7') + "...\"; remove it first, "
                "e.g. tail -c +4 FILE | pathclear")},
      {"ByteOrderMarkOfAFileJoinedOn", "3 1 1\n1 2\n2 3\n\xef\xbb\xbf" "1 5 1 3\n2 1 3\n",
       at(4, 1, "expected an integer (the time of update 1), found a UTF-8 byte-order mark "
                "before \"1\"")},
      {"Utf16LittleEndian", "\xff\xfe" "1\0 \0" "0\0 \0" "0\0\n\0"s,
       "pathclear: -: looks like UTF-16 text (it begins with a byte-order mark); convert it "
       "first, e.g. iconv -f UTF-16 -t UTF-8 FILE | pathclear\n"},
      {"Utf16BigEndian", "\xfe\xff" "\0" "1\0 \0" "0\0 \0" "0\0\n"s,
       "pathclear: -: looks like UTF-16 text (it begins with a byte-order mark); convert it "
       "first, e.g. iconv -f UTF-16 -t UTF-8 FILE | pathclear\n"},
      {"Utf16MarkFurtherInIsAByte", "1 0 1\n\xff\xfe" "1 1 1",
       at(2, 1, bad_token("the time of query 1", "\"\\xff\\xfe1\""))},
      {"QuoteAndBackslash", "1 0 \"\\",
       at(1, 5, bad_token("the query count in the header", "\"\\\"\\\\\""))},
      {"LongTokenShownInFull", "1 0 1\n" + std::string(24, 'z'),
       at(2, 1, bad_token("the time of query 1", "\"" + std::string(24, 'z') + "\""))},
      {"LongerTokenCut", "1 0 1\n" + std::string(25, 'z') + " 1 1",
       at(2, 1, bad_token("the time of query 1", "\"" + std::string(24, 'z') + "...\""))},
      {"TabAndCrCountAsColumns", "2 0 0\r\n\t1\rx\r\n",
       at(2, 4, bad_token("the second node of edge 1", "\"x\""))},
      {"CrlfLines", "2 0 1\r\n1 2\r\n1 1 q\r\n",
       at(3, 5, bad_token("the second node of query 1", "\"q\""))},

      // Integers outside signed 32 bits, wherever they stand.
      {"JustAboveMax", "2 0 1\n1 2\n2147483648 1 2\n",
       at(3, 1, out_of_range("the time of query 1", "\"2147483648\""))},
      {"JustBelowMin", "2 1 0\n1 2\n1 -2147483649 1 2\n",
       at(3, 3, out_of_range("the value of update 1", "\"-2147483649\""))},
      {"WrapsTo32Bits", "2 0 1\n1 4294967298\n",
       at(2, 3, out_of_range("the second node of edge 1", "\"4294967298\""))},
      {"WrapsTo64Bits", "1 18446744073709551617 0\n",
       at(1, 3, count_out_of_range("the update count in the header", "\"18446744073709551617\""))},
      {"HugeDigitString", std::string(40, '9') + " 0 0",
       at(1, 1, count_out_of_range("the node count in the header",
                                   "\"" + std::string(24, '9') + "...\""))},
      {"CountJustAboveMax", "1 0 2147483648",
       at(1, 5, count_out_of_range("the query count in the header", "\"2147483648\""))},
      {"CountFarBelowZero", "1 -2147483649 0",
       at(1, 3, count_out_of_range("the update count in the header", "\"-2147483649\""))},
      {"HugeNegative", "2 1 0\n1 2\n5 -" + std::string(30, '8') + " 1 2",
       at(3, 3, out_of_range("the value of update 1", "\"-" + std::string(23, '8') + "...\""))},

      // The input ends before the header's counts are met.
      {"Empty", "", at(1, 1, kHeaderEnded)},
      {"OnlySpace", " \n\n\t", at(3, 2, kHeaderEnded)},
      {"InHeader", "5 2", at(1, 4, kHeaderEnded)},
      {"NoEdges", "2 0 0", at(1, 6, "input ended in edge 1 of 1: expected node, node")},
      {"InEdge", "5 0 0\n1 2\n2 3\n3", at(4, 2, "input ended in edge 3 of 4: expected node, node")},
      {"InUpdate", "4 3 10\n1 2\n2 3\n3 4\n1 1 1 4\n2 2 2 3\n",
       at(7, 1, "input ended in update 3 of 3: expected time, value, node, node")},
      {"InQuery",
       "2 0 10\n1 2\n1 1 2\n1 1 2\n1 1 2\n1 1 2\n1 1 2\n1 1 2\n3 1",
       at(9, 4, "input ended in query 7 of 10: expected time, node, node")},

      // Negative counts.
      {"NegativeNodeCount", "-1 0 0\n", at(1, 1, "the node count must not be negative, found -1")},
      {"NegativeUpdateCount", "3 -1 0\n1 2\n2 3\n",
       at(1, 3, "the update count must not be negative, found -1")},
      {"MostNegativeQueryCount", "1 0 -2147483648",
       at(1, 5, "the query count must not be negative, found -2147483648")},

      // Node ids outside 1..max(a, 1).
      {"EdgeNodeZero", "3 0 0\n0 1\n",
       at(2, 1, "node 0 is out of range (the first node of edge 1): nodes are 1 to 3")},
      {"EdgeNodePastLast", "3 0 0\n1 2\n2 4\n",
       at(3, 3, "node 4 is out of range (the second node of edge 2): nodes are 1 to 3")},
      {"UpdateNodeNegative", "3 1 0\n1 2\n2 3\n1 1 -1 2\n",
       at(4, 5, "node -1 is out of range (the first node of update 1): nodes are 1 to 3")},
      {"UpdateNodePastLast", "3 1 0\n1 2\n2 3\n1 1 1 4\n",
       at(4, 7, "node 4 is out of range (the second node of update 1): nodes are 1 to 3")},
      {"QueryNodeZero", "3 0 2\n1 2\n2 3\n1 1 3\n1 0 3\n",
       at(5, 3, "node 0 is out of range (the first node of query 2): nodes are 1 to 3")},
      {"QueryNodeMax", "3 0 1\n1 2\n2 3\n1 1 2147483647\n",
       at(4, 5, "node 2147483647 is out of range (the second node of query 1): nodes are 1 to 3")},
      {"NoNodesMeansNodeOne", "0 0 1\n5 1 2\n",
       at(2, 5, "node 2 is out of range (the second node of query 1): nodes are 1 to 1")},

      // Edges that do not form a tree; the first offending edge is named at its first node.
      {"SelfLoop", "3 0 0\n1 1\n1 2\n", at(2, 1, "edge 1 joins node 1 to itself" + kNotTree)},
      {"SelfLoopIndented", "3 0 0\n1 2\n   2  2\n", at(3, 4, "edge 2 joins node 2 to itself" + kNotTree)},
      {"RepeatSameOrder", "3 0 0\n1 2\n1 2\n",
       at(3, 1, "edge 2 repeats edge 1 (nodes 1 and 2)" + kNotTree)},
      {"RepeatReversed", "3 0 0\n1 2\n2 1\n",
       at(3, 1, "edge 2 repeats edge 1 (nodes 2 and 1)" + kNotTree)},
      {"RepeatOfEarlierEdge", "5 0 0\n1 2\n3 4\n2 3\n4 3\n",
       at(5, 1, "edge 4 repeats edge 2 (nodes 4 and 3)" + kNotTree)},
      {"Cycle", "5 0 0\n1 2\n2 3\n3 1\n4 5\n",
       at(4, 1, "edge 3 (nodes 3 and 1) closes a cycle" + kNotTree)},
      {"CycleThroughJoinedParts", "7 0 0\n1 2\n3 4\n5 6\n2 3\n4 5\n6 1\n",
       at(7, 1, "edge 6 (nodes 6 and 1) closes a cycle" + kNotTree)},
      {"SelfLoopBeforeRepeat", "4 0 0\n1 2\n3 3\n2 1\n",
       at(3, 1, "edge 2 joins node 3 to itself" + kNotTree)},
      {"RepeatBeforeSelfLoop", "4 0 0\n1 2\n2 1\n3 3\n",
       at(3, 1, "edge 2 repeats edge 1 (nodes 2 and 1)" + kNotTree)},
      {"CycleBeforeBadUpdate", "3 1 0\n1 2\n2 1\nx 1 1 1\n",
       at(3, 1, "edge 2 repeats edge 1 (nodes 2 and 1)" + kNotTree)},

      // Counts the input cannot back end the run at the missing value, not in an allocation.
      {"HugeNodeCount", "2000000000 0 0\n1 2\n",
       at(3, 1, "input ended in edge 2 of 1999999999: expected node, node")},
      {"HugeUpdateCount", "3 2000000000 0 1 2 2 3",
       at(1, 23, "input ended in update 1 of 2000000000: expected time, value, node, node")},
      {"HugeQueryCount", "3 0 2000000000\n1 2\n2 3\n5 1 2\n",
       at(5, 1, "input ended in query 2 of 2000000000: expected time, node, node")},
      {"MaxUpdateCount", "3 2147483647 0\n1 2\n2 3\n1 1 1 2\n2 2 2 3\n",
       at(6, 1, "input ended in update 3 of 2147483647: expected time, value, node, node")},
      {"MaxQueryCount", "1 1 2147483647\n1 1 1 1\n1 1 1\n",
       at(4, 1, "input ended in query 2 of 2147483647: expected time, node, node")},
      {"AllCountsMax", "2147483647 2147483647 2147483647",
       at(1, 33, "input ended in edge 1 of 2147483646: expected node, node")},
  };

  // A run of digits is read up to 65536 bytes, sign included; one byte more is rejected
  // there, whatever would follow.
  cases.push_back({"DigitsPastTheLongestToken", "1 0 1\n" + std::string(65536, '0') + "1 1 1\n",
                   at(2, 1, "expected an integer (the time of query 1), found a token of more "
                            "than 65536 bytes: \"" + std::string(24, '0') + "...\"")});
  cases.push_back({"SignedDigitsPastTheLongestToken", "1 0 1\n-" + std::string(65536, '7'),
                   at(2, 1, "expected an integer (the time of query 1), found a token of more "
                            "than 65536 bytes: \"-" + std::string(23, '7') + "...\"")});
  cases.push_back({"LongestTokenOutOfRange", "1 0 1\n" + std::string(65536, '7') + " 1 1\n",
                   at(2, 1, out_of_range("the time of query 1",
                                         "\"" + std::string(24, '7') + "...\""))});

  // Integers outside their bounds with more input after them than the reader's quick way
  // looks at, which then reads them rather than the careful way at a block's end. 4294967297
  // would wrap to node 1.
  const auto more_queries = [](int count) {
    std::string text;
    for (int j = 0; j < count; ++j) text += "1 1 2\n";
    return text;
  };
  const std::string tree = "\n1 2\n2 3\n";
  const std::vector<Rejected> before_more = {
      {"NodePastLastBeforeMore", "3 0 30" + tree + "1 1 4\n" + more_queries(29),
       at(4, 5, "node 4 is out of range (the second node of query 1): nodes are 1 to 3")},
      {"NodeZeroBeforeMore", "3 1 30" + tree + "1 1 0 2\n" + more_queries(30),
       at(4, 5, "node 0 is out of range (the first node of update 1): nodes are 1 to 3")},
      {"NodeWrappingToOneBeforeMore", "3 0 30" + tree + "1 4294967297 2\n" + more_queries(29),
       at(4, 3, out_of_range("the first node of query 1", "\"4294967297\""))},
      {"EdgeNodePastLastBeforeMore", "3 0 30\n1 2\n2 4\n" + more_queries(30),
       at(3, 3, "node 4 is out of range (the second node of edge 2): nodes are 1 to 3")},
      {"TimeJustAboveMaxBeforeMore", "3 0 30" + tree + "2147483648 1 2\n" + more_queries(29),
       at(4, 1, out_of_range("the time of query 1", "\"2147483648\""))},
      {"ValueJustBelowMinBeforeMore", "3 1 30" + tree + "1 -2147483649 1 2\n" + more_queries(30),
       at(4, 3, out_of_range("the value of update 1", "\"-2147483649\""))},
      {"TenNinesBeforeMore", "3 0 30" + tree + "9999999999 1 2\n" + more_queries(29),
       at(4, 1, out_of_range("the time of query 1", "\"9999999999\""))},
      {"CountJustAboveMaxBeforeMore", "3 2147483648 0" + std::string(100, '\n'),
       at(1, 3, count_out_of_range("the update count in the header", "\"2147483648\""))},
  };
  cases.insert(cases.end(), before_more.begin(), before_more.end());

  // Positions past the first block of input.
  cases.push_back({"TokenAcrossBlocks", "1 0 1\n" + std::string(kMiB - 8, ' ') + "12x3 1 1\n",
                   at(2, static_cast<int>(kMiB - 7), bad_token("the time of query 1", "\"12x3\""))});
  cases.push_back(
      {"LinesAcrossBlocks", "2 0 1\n1 2\n" + std::string(kMiB, '\n') + "  1 2 0\n",
       at(static_cast<int>(kMiB) + 3, 7,
          "node 0 is out of range (the second node of query 1): nodes are 1 to 2")});
  const std::string head = "1 0 2\n1 1 1\n";
  cases.push_back({"EndsWithBlock", head + std::string(kMiB - head.size(), ' '),
                   at(3, static_cast<int>(kMiB - head.size()) + 1,
                      "input ended in query 2 of 2: expected time, node, node")});
  return cases;
}

class RejectedInputTest : public testing::TestWithParam<Rejected> {};

// The same message whether the input can be read again or not (a faulty tree's edge is then
// found again in the file rather than remembered), and counted from where the program
// started reading.
TEST_P(RejectedInputTest, RejectsWithOneLocatedMessage) {
  const Rejected& c = GetParam();
  for (const auto& [feed, how] : {std::pair{test::Feed::kFile, "file"},
                                  std::pair{test::Feed::kFileFromPast, "file read from past its start"},
                                  std::pair{test::Feed::kPipe, "pipe"}}) {
    // Also with the tree laid out while the events are read, and with every size gate open
    // (small blocks, the rooting in pieces).
    struct Way {
      const char* name;
      std::vector<std::string> args;
      SizeGates gates;
    };
    for (const Way& way : {Way{"one thread", {}, SizeGates{}},
                           Way{"two threads", {"--threads", "2"}, SizeGates{}},
                           Way{"all gates open", {}, kAllGatesOpen}}) {
      const test::RunResult r = run_program(c.input, way.args, feed, way.gates);
      EXPECT_EQ(r.status, 1) << how << ", " << way.name;
      EXPECT_EQ(r.out, "") << how << ", " << way.name;
      EXPECT_EQ(r.err, c.err) << how << ", " << way.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InputError, RejectedInputTest, testing::ValuesIn(rejected_cases()),
                         test::CaseName());

// One input a strict reader might wrongly reject, the answers it must print, and the
// warnings it earns.
struct Accepted {
  std::string name;
  std::string input;
  std::string out;
  std::string err = "";
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

std::vector<Accepted> accepted_cases() {
  return {
      // The same tree, update and queries laid out in different ways.
      {"Lines", "3 1 2\n1 2\n2 3\n1 3 1 3\n2 1 3\n4 3 1\n", "NO\nYES\n"},
      {"OneLine", "3 1 2 1 2 2 3 1 3 1 3 2 1 3 4 3 1", "NO\nYES\n"},
      {"Crlf", "3 1 2\r\n1 2\r\n2 3\r\n1 3 1 3\r\n2 1 3\r\n4 3 1\r\n", "NO\nYES\n"},
      {"EveryKindOfSpace", "\f3\t1\v2\r1 2\n\n2 3 1\t\t3 1 3 2 1 3 4 3 1\v\f\r\n", "NO\nYES\n"},
      {"PlusSigns", "+3 +1 +2\n+1 +2\n+2 +3\n+1 +3 +1 +3\n+2 +1 +3\n+4 +3 +1\n", "NO\nYES\n"},
      {"LeadingZeros", "0000000000000000000000000003 1 2\n01 2\n2 03\n1 3 1 3\n2 1 3\n4 3 1\n",
       "NO\nYES\n"},
      {"TailIgnored", "3 1 2\n1 2\n2 3\n1 3 1 3\n2 1 3\n4 3 1\n5 not an input \0 at all"s,
       "NO\nYES\n",
       "pathclear: warning: the input goes on past the header's count of 2 queries, from line 7; "
       "what follows is ignored\n"},
      {"NothingAfterHeaderNeeded", "1 0 0", ""},
      {"TailAfterEmptyInput", "1 0 0 x", "",
       "pathclear: warning: the input goes on past the header's count of 0 queries, from line 1; "
       "what follows is ignored\n"},
      {"MinusZeroCounts", "-0 -0 -0", ""},
      {"OneLineAllFields", "3 1 2 1 2 2 3 1 4 1 3 4 1 3 5 1 3", "NO\nYES\n"},
      {"CrlfLineEnds", "2 1 2\r\n1 2\r\n1 3 1 2\r\n3 1 2\r\n4 2 1\r\n", "NO\nYES\n"},
      {"EveryKindOfSpaceBetweenFields",
       "\n\t2\t1\v2\f1 2\r\n1\t3 1\v2 \f 3\r1\r2\v\f4 2 1\t\n\n", "NO\nYES\n"},
      {"PlusSignsAndLeadingZeros", "2 1 2\n1 2\n+1 +003 01 2\n03 1 2\n+4 2 1\n", "NO\nYES\n"},
      {"TrailingWordsIgnored", "2 0 1\n1 2\n5 1 2\nthese are not numbers ### 7\n", "YES\n",
       "pathclear: warning: the input goes on past the header's count of 1 query, from line 4; "
       "what follows is ignored\n"},
      {"LongestTokenOfLeadingZeros", "+" + std::string(65534, '0') + "1 0 0", ""},
      // Times and values at the ends of 32 bits, and times the sweep never reaches.
      {"ExtremeTimesAndValues",
       "2 2 4\n1 2\n-2147483648 2147483647 1 2\n2147483647 -2147483648 2 1\n"
       "-2147483648 1 2\n2147483647 2 1\n0 1 2\n100001 1 2\n",
       "NO\nNO\nNO\nNO\n",
       "pathclear: warning: 2 updates are at times outside 1 to 100000 and change nothing (the "
       "first on line 3)\n"
       "pathclear: warning: 4 queries are at times outside 1 to 100000 and print NO (the first on "
       "line 5)\n"},
      {"UpdatesOutsideSweepChangeNothing",
       "2 2 2\n1 2\n0 50 1 2\n100001 50 1 2\n2 1 2\n100000 2 1\n", "YES\nYES\n",
       "pathclear: warning: 2 updates are at times outside 1 to 100000 and change nothing (the "
       "first on line 3)\n"},
      {"LastSweepTime", "2 1 2\n1 2\n100000 200000 1 2\n100000 1 2\n99999 1 2\n", "NO\nYES\n"},
  };
}

class AcceptedInputTest : public testing::TestWithParam<Accepted> {};

// Read in the program's own blocks, and in blocks so small that nearly every token is read
// byte by byte across them.
TEST_P(AcceptedInputTest, PrintsAnswers) {
  const Accepted& c = GetParam();
  for (const SizeGates& gates : {SizeGates{}, kAllGatesOpen}) {
    const test::RunResult r = run_program(c.input, {}, test::Feed::kFile, gates);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << "block of " << gates.reading.block_bytes << " bytes";
    EXPECT_EQ(r.out, c.out) << "block of " << gates.reading.block_bytes << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(InputError, AcceptedInputTest, testing::ValuesIn(accepted_cases()),
                         test::CaseName());

}  // namespace
}  // namespace pathclear
