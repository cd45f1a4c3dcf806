// The chunked reader, which parses a regular file in chunks side by side: with a chunk cut at
// every byte offset of small inputs, it must give the very tables the reader in order gives,
// the lines and columns of the updates with them, turn down every faulty input, and leave
// the program's answers, --explain's lines and the messages unchanged.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/input.h"
#include "engine/chunked_input.h"
#include "engine/run_plan.h"
#include "run_program.h"

namespace pathclear {
namespace {

using namespace std::string_literals;
using test::OwnedFd;
using test::run_program;

// Names a parameterised test after its case.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

// Where the first fault of an input lies, as the chunked reader sees it.
enum class FaultIn {
  kNowhere,  // every integer is well formed
  kHeader,   // the header is faulty or the file too short for its counts: not ready()
  kEdges,    // edges() finds it
  kEvents,   // events() finds it
};

// A small input: well-formed ones are read to the same tables, faulty ones are turned down.
struct SmallInput {
  std::string name;                     // test name
  std::string input;                    // the whole file
  FaultIn fault_in = FaultIn::kNowhere;  // the stage that turns it down
};

// Failures name the case rather than dump its bytes.
void PrintTo(const SmallInput& c, std::ostream* os) { *os << c.name; }

// Inputs whose every integer is well formed, with cuts falling into numbers of every length,
// signs, CRLF and every kind of space, the line between edges and events, numbers at the very
// end. The last ones' edges do not form a tree, which the chunked reader leaves to its caller.
const SmallInput kWellFormed[] = {
    {"CrlfAndSigns", "3 2 2\r\n1 2\r\n+2 +3\r\n-0 +3 1 3\r\n2 +5 1 +3\r\n2 1 3\r\n+4 3 1\r\n"},
    {"OneLineEndingInANumber", "3 1 2 1 2 2 3 1 3 1 3 2 1 3 4 3 1"},
    {"LeadingZerosAndLongNumbers",
     "0000000000000000000000000003 1 2\n01 2\n2 03\n2147483647 -2147483648 1 3\n"
     "-2147483648 1 3\n0000000000004 3 1\n"},
    {"EveryKindOfSpace", "\f3\t1\v2\r1 2\n\n2 3 1\t\t3 1 3 2 1 3 4 3 1\v\f\r\n"},
    {"UpdatesLeftOut",
     "3 5 2\n1 2\n2 3\n5 4 1 3\n0 9 1 2\n100001 7 2 3\n2 -2147483648 3 1\n7 7 2 2\n3 1 3\n"
     "-2147483648 2 1\n"},
    {"TailAfterLastQuery", "2 0 1\n1 2\n5 1 2\nthese are not numbers ### 7 \x00 12\n"s},
    {"SingleNode", "1 1 3\n5 3 1 1\n5 1 1\n1 1 1\n0 1 1\n"},
    {"ZeroNodes", "0 1 1\n5 3 1 1\n5 1 1"},
    {"NothingButTheHeader", "  1 0 0  "},
    {"NoEvents", "4 0 0\n1 2\n2 3\n4 3\n"},
    // Tokens longer than what is read past a chunk's end to finish its last token.
    {"VeryLongNumbers",
     std::string(150, '0') + "3 0 1\n1 2\n2 " + std::string(100, '0') + "3\n1 1 3" +
         std::string(90, ' ') + "\n"},
    {"CycleWithGoodEvents", "4 1 1\n1 2\n2 3\n3 1\n1 5 1 4\n2 1 4\n"},
    // An edge on the header's line; updates after blank lines, CRLF and runs of space
    // longer than what is read past a chunk's end, several on a line, one split over
    // lines: the lines and columns of their times.
    {"UpdatesAmidBlankLinesAndLongSpace",
     "4 6 4 1 2\r\n\r\n\n2 3" + std::string(70, ' ') + "3 4\n" + std::string(3, '\n') +
         "\t 2 3 1 4 \r\n3 7 1 2" + std::string(80, ' ') + "0 5 1 4   1 8 3 4\n\n\r\n 5\n" +
         "\n9 2 4\r\n\r\n2 6 2 3\n3 1 4\n4 3 4\n6 1 2\r\n7 4 1\n"},
    {"SelfLoop", "3 0 1\n1 1\n1 2\n5 1 2\n"},
};

const SmallInput kFaulty[] = {
    {"DecimalInUpdate", "3 1 1\n1 2\n2 3\n1 2.5 1 3\n1 1 3\n", FaultIn::kEvents},
    {"LetterInHeader", "2x 0 0\n1 2\n", FaultIn::kHeader},
    {"NegativeCount", "3 -1 0\n1 2\n2 3\n", FaultIn::kHeader},
    {"ValueBelow32Bits", "2 1 0\n1 2\n1 -2147483649 1 2\n", FaultIn::kEvents},
    {"TimeAbove32Bits", "2 0 1\n1 2\n2147483648 1 2\n", FaultIn::kEvents},
    {"EdgeNodeOutOfRange", "3 0 0\n1 2\n2 4\n", FaultIn::kEdges},
    {"EdgeNodeAbove32Bits", "3 0 0\n1 2\n2 4294967298\n", FaultIn::kEdges},
    {"QueryNodeNegative", "2 0 1\n1 2\n1 -1 2\n", FaultIn::kEvents},
    {"LoneSignAtTheEnd", "2 0 1\n1 2\n1 1 +", FaultIn::kEvents},
    {"SignInside", "3 0 1\n1 2\n2 3\n1 1-2 3\n", FaultIn::kEvents},
    {"NulInsideToken", "3 0 1\n1 2\n2 3\n1 1\0003 2\n"s, FaultIn::kEvents},
    {"LongTokenCut", "1 0 1\n" + std::string(30, 'z') + " 1 1", FaultIn::kEvents},
    {"VeryLongNumberOutOfRange", "2 0 1\n1 2\n1 1 " + std::string(200, '7'), FaultIn::kEvents},
    // Too few integers: the first three are long enough to hold the counts (the tokens run
    // out), the last is not (turned down before any chunk is parsed).
    {"InputEndsInAnEdge", "5 0 0\n1 2\n2 3\n3" + std::string(20, ' '), FaultIn::kEdges},
    {"InputEndsInAnUpdate", "4 3 2\n1 2\n2 3\n3 4\n1 1 1 4\n2 2 2 3\n" + std::string(30, ' '),
     FaultIn::kEvents},
    {"InputEndsInAQuery", "2 0 3\n1 2\n1 1 2\n3 1" + std::string(20, '\n'), FaultIn::kEvents},
    {"CountsTheFileCannotHold", "2000000000 0 0\n1 2\n", FaultIn::kHeader},
    {"CycleThenBadUpdate", "3 1 0\n1 2\n2 1\nx 1 1 1\n", FaultIn::kEvents},
};

// A memory file holding `junk` and then `input`, its offset at the input's first byte.
int file_with(const std::string& input, const std::string& junk = "") {
  const int fd = test::memory_file("pathclear-chunked");
  test::write_fully(fd, junk + input);
  if (::lseek(fd, static_cast<off_t>(junk.size()), SEEK_SET) < 0) test::throw_errno("lseek");
  return fd;
}

// Gates that send every regular file of at least one byte to the chunked reader, cut into
// chunks of `chunk_bytes`.
SizeGates chunked_gates(size_t chunk_bytes) {
  SizeGates gates;
  gates.reading.chunked_from = 1;
  gates.reading.chunk_bytes = chunk_bytes;
  return gates;
}

// A whole problem as read: header, edges, events.
struct Problem {
  Header header;
  Table<Edge> edges;
  Events events;
  Table<UpdateOrigin> origins;  // per kept update
  bool warns = false;  // holds an event outside the sweep's times or more after the queries
};

// The tables as the chunked reader makes them from the file's current offset, on `threads`
// threads; nothing when a stage turns the input down, and then `fault_in` says which.
std::optional<Problem> read_in_chunks(int fd, int threads, const SizeGates& gates,
                                      FaultIn* fault_in = nullptr,
                                      std::atomic<int64_t>* parsed_bytes = nullptr) {
  ChunkedReader in(fd, gates.reading);
  in.count_parsed_bytes(parsed_bytes);
  Problem p;
  in.place_updates(&p.origins);
  FaultIn where = FaultIn::kNowhere;
  if (!in.ready()) {
    where = FaultIn::kHeader;
  } else {
    p.header = in.header();
    if (!in.edges(p.edges, static_cast<size_t>(threads))) {
      where = FaultIn::kEdges;
    } else if (!in.events(p.events, static_cast<size_t>(threads), p.warns)) {
      where = FaultIn::kEvents;
    }
  }
  if (fault_in != nullptr) *fault_in = where;
  if (where != FaultIn::kNowhere) return std::nullopt;
  return p;
}

// The tables as the reader in order makes them, from the file's current offset.
Problem read_in_order(int fd) {
  ProblemReader in(fd, "-", SizeGates{}.reading.block_bytes);
  Problem p;
  p.header = in.header();
  p.edges = in.edges(p.header);
  p.events = in.events(p.header, &p.origins);
  const InputWarnings& w = in.warnings();
  p.warns = w.updates_outside > 0 || w.queries_outside > 0 || w.more_input_line > 0;
  return p;
}

// Adds a failure for every field in which two problems differ.
void expect_same(const Problem& got, const Problem& want) {
  EXPECT_EQ(got.header.a, want.header.a);
  EXPECT_EQ(got.header.b, want.header.b);
  EXPECT_EQ(got.header.c, want.header.c);
  EXPECT_EQ(got.warns, want.warns);
  ASSERT_EQ(got.edges.size(), want.edges.size());
  for (size_t i = 0; i < want.edges.size(); ++i) {
    EXPECT_EQ(got.edges[i].x, want.edges[i].x) << "edge " << i + 1;
    EXPECT_EQ(got.edges[i].y, want.edges[i].y) << "edge " << i + 1;
  }
  ASSERT_EQ(got.events.updates.size(), want.events.updates.size());
  for (size_t i = 0; i < want.events.updates.size(); ++i) {
    const Update& g = got.events.updates[i];
    const Update& w = want.events.updates[i];
    EXPECT_EQ(g.t, w.t) << "kept update " << i + 1;
    EXPECT_EQ(g.p.val, w.p.val) << "kept update " << i + 1;
    EXPECT_EQ(g.p.fr, w.p.fr) << "kept update " << i + 1;
    EXPECT_EQ(g.p.to, w.p.to) << "kept update " << i + 1;
  }
  ASSERT_EQ(got.origins.size(), want.origins.size());
  for (size_t i = 0; i < want.origins.size(); ++i) {
    EXPECT_EQ(got.origins[i].ordinal(), want.origins[i].ordinal()) << "kept update " << i + 1;
    EXPECT_EQ(got.origins[i].line(), want.origins[i].line()) << "kept update " << i + 1;
    EXPECT_EQ(got.origins[i].column(), want.origins[i].column()) << "kept update " << i + 1;
  }
  ASSERT_EQ(got.events.queries.size(), want.events.queries.size());
  for (size_t j = 0; j < want.events.queries.size(); ++j) {
    const Query& g = got.events.queries[j];
    const Query& w = want.events.queries[j];
    EXPECT_EQ(g.t, w.t) << "query " << j + 1;
    EXPECT_EQ(g.fr, w.fr) << "query " << j + 1;
    EXPECT_EQ(g.to, w.to) << "query " << j + 1;
  }
}

// The thread counts the chunks are shared among.
constexpr int kThreadCounts[] = {1, 2, 3};

class ChunkedWellFormedTest : public testing::TestWithParam<SmallInput> {};

// With a cut at every byte offset (chunks of every size from one byte to the whole file),
// the tables are the reader's in order, on one thread and on several.
// The bytes up to the start of the input's last counted token, the one the parse must reach.
size_t start_of_last_token(const std::string& input, const Header& header) {
  const uint64_t tokens = 3 + 2 * uint64_t(std::max(header.a - 1, 0)) +
                          4 * uint64_t(header.b) + 3 * uint64_t(header.c);
  uint64_t seen = 0;
  for (size_t k = 0; k < input.size(); ++k) {
    const bool space = std::isspace(static_cast<unsigned char>(input[k])) != 0;
    const bool begins =
        !space && (k == 0 || std::isspace(static_cast<unsigned char>(input[k - 1])) != 0);
    if (begins && ++seen == tokens) return k;
  }
  return input.size();
}

// With a cut at every byte offset (chunks of every size from one byte to the whole file),
// the tables are the reader's in order, on one thread and on several; the bytes parsed, as
// the progress line counts them, reach the last token and count no byte twice.
TEST_P(ChunkedWellFormedTest, GivesTheTablesOfTheReaderInOrder) {
  const std::string& input = GetParam().input;
  const OwnedFd fd(file_with(input));
  const Problem want = read_in_order(fd.get());
  const size_t last_token = start_of_last_token(input, want.header);
  for (size_t chunk = 1; chunk <= input.size(); ++chunk) {
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes, " + std::to_string(threads) +
                   " threads");
      if (::lseek(fd.get(), 0, SEEK_SET) != 0) test::throw_errno("lseek");
      std::atomic<int64_t> parsed{0};
      const std::optional<Problem> got =
          read_in_chunks(fd.get(), threads, chunked_gates(chunk), nullptr, &parsed);
      ASSERT_TRUE(got.has_value());
      expect_same(*got, want);
      EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << "the file offset moved";
      // (The header is read before the stages, which parse whatever follows it.)
      const bool header_only = want.header.a <= 1 && want.header.b == 0 && want.header.c == 0;
      if (!header_only) {
        EXPECT_GT(parsed.load(), static_cast<int64_t>(last_token));
      }
      EXPECT_LE(parsed.load(), static_cast<int64_t>(input.size()));
    }
  }
}

// A cap on the number of chunks makes them larger: the cut into at most `most` chunks, and
// the same tables, for every cap.
TEST_P(ChunkedWellFormedTest, CapOnChunksMakesThemLarger) {
  const std::string& input = GetParam().input;
  const OwnedFd fd(file_with(input));
  const Problem want = read_in_order(fd.get());
  for (size_t most = 1; most <= input.size() + 1; ++most) {
    SCOPED_TRACE("at most " + std::to_string(most) + " chunks");
    SizeGates gates = chunked_gates(2);
    gates.reading.most_chunks = most;
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) test::throw_errno("lseek");
    {
      const ChunkedReader in(fd.get(), gates.reading);
      ASSERT_TRUE(in.ready());
      EXPECT_EQ(in.chunk_bytes(), std::max<size_t>(2, (input.size() + most - 1) / most));
    }
    const std::optional<Problem> got = read_in_chunks(fd.get(), 2, gates);
    ASSERT_TRUE(got.has_value());
    expect_same(*got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Chunked, ChunkedWellFormedTest, testing::ValuesIn(kWellFormed),
                         CaseName());

class ChunkedFaultyTest : public testing::TestWithParam<SmallInput> {};

// A fault anywhere, wherever the cuts fall, hands the input back to the reader in order, at
// the stage that holds it: a fault among the events leaves the edges to be checked first.
TEST_P(ChunkedFaultyTest, HandsTheInputBackAtTheStageOfTheFault) {
  const SmallInput& c = GetParam();
  const OwnedFd fd(file_with(c.input));
  for (size_t chunk = 1; chunk <= c.input.size(); ++chunk) {
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes, " + std::to_string(threads) +
                   " threads");
      FaultIn where = FaultIn::kNowhere;
      EXPECT_FALSE(read_in_chunks(fd.get(), threads, chunked_gates(chunk), &where).has_value());
      EXPECT_EQ(where, c.fault_in);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chunked, ChunkedFaultyTest, testing::ValuesIn(kFaulty), CaseName());

class ChunkedProgramTest : public testing::TestWithParam<SmallInput> {};

// The whole program, with a cut at every byte offset: the same status, answers and message
// as the one-chunk run and as the reader in order.
TEST_P(ChunkedProgramTest, AnswersAndMessagesDoNotDependOnTheCuts) {
  const std::string& input = GetParam().input;
  const test::RunResult in_order = run_program(input);
  const test::RunResult one_chunk =
      run_program(input, {}, test::Feed::kFile, chunked_gates(input.size() + 1));
  EXPECT_EQ(one_chunk.status, in_order.status);
  EXPECT_EQ(one_chunk.out, in_order.out);
  EXPECT_EQ(one_chunk.err, in_order.err);
  for (size_t chunk = 1; chunk <= input.size(); ++chunk) {
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes, " + std::to_string(threads) +
                   " threads");
      const test::RunResult r = run_program(input, {"--threads", std::to_string(threads)},
                                            test::Feed::kFile, chunked_gates(chunk));
      EXPECT_EQ(r.status, one_chunk.status);
      EXPECT_EQ(r.out, one_chunk.out);
      EXPECT_EQ(r.err, one_chunk.err);
    }
  }
}

// --explain, with a cut at every byte offset: the lines of the reader in order, each update
// named with its line and column (tsv), on one thread and on several.
TEST_P(ChunkedProgramTest, ExplainedLinesDoNotDependOnTheCuts) {
  const std::string& input = GetParam().input;
  const std::vector<std::string> explain = {"--explain", "--quiet", "--format=tsv"};
  const test::RunResult in_order = run_program(input, explain);
  for (size_t chunk = 1; chunk <= input.size(); ++chunk) {
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes, " + std::to_string(threads) +
                   " threads");
      std::vector<std::string> args = explain;
      args.insert(args.end(), {"--threads", std::to_string(threads)});
      const test::RunResult r = run_program(input, args, test::Feed::kFile, chunked_gates(chunk));
      EXPECT_EQ(r.status, in_order.status);
      EXPECT_EQ(r.out, in_order.out);
      EXPECT_EQ(r.err, in_order.err);
    }
  }
}

std::vector<SmallInput> every_small_input() {
  std::vector<SmallInput> all(std::begin(kWellFormed), std::end(kWellFormed));
  all.insert(all.end(), std::begin(kFaulty), std::end(kFaulty));
  return all;
}

INSTANTIATE_TEST_SUITE_P(Chunked, ChunkedProgramTest, testing::ValuesIn(every_small_input()),
                         CaseName());

// A random input of `n` nodes (a random tree), b updates and c queries, all well formed.
std::string random_input(int32_t n, int32_t b, int32_t c, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto below = [&](int64_t k) {
    return std::uniform_int_distribution<int64_t>(0, k - 1)(rng);
  };
  std::string text = std::to_string(n) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
  for (int32_t v = 2; v <= n; ++v) {
    text += std::to_string(v) + " " + std::to_string(1 + below(v - 1)) + "\n";
  }
  for (int32_t i = 0; i < b; ++i) {
    const int64_t t = below(100) - 5;
    text += std::to_string(t) + " " + std::to_string(t + below(20) - 5) + " " +
            std::to_string(1 + below(n)) + " " + std::to_string(1 + below(n)) + "\n";
  }
  for (int32_t j = 0; j < c; ++j) {
    text += std::to_string(below(110) - 5) + "  " + std::to_string(1 + below(n)) + "\t" +
            std::to_string(1 + below(n)) + "\r\n";
  }
  return text;
}

// A run of digits after a sign is held to the same bound as any token, in a file of a
// megabyte or more cut in chunks of the program's own size and smaller: a token of exactly
// kLongestToken bytes is parsed there as the reader in order parses it, one byte more is a
// fault handed back to that reader, which words it.
TEST(ChunkedLargerInput, SignedDigitsAtTheBoundAndOnePast) {
  const std::string whole = random_input(100000, 0, 0, 20261221);
  const std::string tree = whole.substr(whole.find('\n') + 1);  // the edges only
  for (const char sign : {'+', '-'}) {
    for (const size_t length : {kLongestToken, kLongestToken + 1}) {
      SCOPED_TRACE(std::string(1, sign) + " and " + std::to_string(length - 1) + " digits");
      const std::string value = sign + std::string(length - 2, '0') + "7";
      const std::string input = "100000 1 1\n" + tree + "5 " + value + " 1 3\n5 1 3\n";
      ASSERT_GE(input.size(), size_t{1} << 20);
      const OwnedFd fd(file_with(input));
      for (const size_t chunk : {SizeGates{}.reading.chunk_bytes, size_t{4096}, size_t{1000}}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) test::throw_errno("lseek");
        FaultIn fault = FaultIn::kNowhere;
        const std::optional<Problem> got =
            read_in_chunks(fd.get(), 4, chunked_gates(chunk), &fault);
        if (length == kLongestToken) {
          ASSERT_TRUE(got.has_value());
          if (::lseek(fd.get(), 0, SEEK_SET) != 0) test::throw_errno("lseek");
          expect_same(*got, read_in_order(fd.get()));
        } else {
          EXPECT_FALSE(got.has_value());
          EXPECT_EQ(fault, FaultIn::kEvents);
        }
      }
      // The built program, which parses a file of this size in chunks, and on one thread.
      for (const char* threads : {"1", "4"}) {
        const test::RunResult r = run_program(input, {"--threads", threads}, test::Feed::kFile);
        if (length == kLongestToken) {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(r.out, sign == '+' ? "NO\n" : "YES\n");
        } else {
          EXPECT_EQ(r.status, 1);
          EXPECT_NE(r.err.find("the value of update 1), found a token of more than 65536 bytes"),
                    std::string::npos)
              << r.err;
        }
      }
    }
  }
}

// Files of many chunks, read from offsets other than the start of the file: the tables are
// still the reader's, however many threads share the chunks.
TEST(ChunkedLargerInput, ManyChunksFromAnyOffset) {
  const std::string input = random_input(3000, 4000, 5000, 99);
  ASSERT_GT(input.size(), size_t{20} * 4096);
  for (const size_t junk : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{10000}}) {
    const OwnedFd fd(file_with(input, std::string(junk, 'j')));
    const Problem want = read_in_order(fd.get());
    ASSERT_EQ(want.events.queries.size(), 5000u);
    for (const size_t chunk : {size_t{4099}, size_t{3 * 4096}, size_t{1} << 20}) {
      for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(junk) + " bytes before the input, chunks of " +
                     std::to_string(chunk) + " bytes, " + std::to_string(threads) + " threads");
        if (::lseek(fd.get(), static_cast<off_t>(junk), SEEK_SET) < 0) test::throw_errno("lseek");
        const std::optional<Problem> got =
            read_in_chunks(fd.get(), threads, chunked_gates(chunk));
        ASSERT_TRUE(got.has_value());
        expect_same(*got, want);
      }
    }
  }
}

// A file that shrinks after the header is read is handed back at the stage that misses its
// bytes, on one thread and on several. Its queries are all alike, two bytes a token, each a
// node in any field, so that bytes a buffer still holds from an earlier chunk would pass
// for the missing ones.
TEST(ChunkedLargerInput, FileThatShrinksIsHandedBack) {
  std::string input = "3 0 20000\n1 2\n2 3\n";
  for (int j = 0; j < 20000; ++j) input += "1 2 3\n";
  for (const size_t threads : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const OwnedFd fd(file_with(input));
    ChunkedReader in(fd.get(), chunked_gates(4096).reading);
    ASSERT_TRUE(in.ready());
    // The edges are in the first chunk; the queries are cut short.
    if (::ftruncate(fd.get(), static_cast<off_t>(input.size() / 2)) != 0) {
      test::throw_errno("ftruncate");
    }
    Table<Edge> edges;
    Events events;
    EXPECT_TRUE(in.edges(edges, threads));
    bool to_warn = false;
    EXPECT_FALSE(in.events(events, threads, to_warn));
  }
}

// A header after more space than is read at first: the bytes read for it grow.
TEST(ChunkedLargerInput, HeaderAfterMuchSpace) {
  const std::string input =
      std::string(10000, ' ') + "\n\n3 1 2\n1 2\n2 3\n1 3 1 3\n2 1 3\n4 3 1\n";
  const OwnedFd fd(file_with(input));
  const Problem want = read_in_order(fd.get());
  for (const size_t chunk : {size_t{7}, size_t{4096}, size_t{1} << 18}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) test::throw_errno("lseek");
    const std::optional<Problem> got = read_in_chunks(fd.get(), 2, chunked_gates(chunk));
    ASSERT_TRUE(got.has_value());
    expect_same(*got, want);
  }
}

// The header is read in windows: a count that begins in one and ends in the next, or the
// space between two counts running across a window's end, reads as in one piece.
TEST(ChunkedLargerInput, HeaderCountsAcrossTheReadingWindows) {
  const std::string rest = "\n1 2\n2 3\n1 3 1 3\n2 1 3\n4 3 1\n";
  const size_t window = ChunkedReader::kHeaderWindow;
  for (size_t pad = window - 5; pad <= window + 1; ++pad) {
    for (const bool first : {true, false}) {
      // The run of space before the first count, or between the first and the second.
      const std::string input = first ? std::string(pad, ' ') + "00003 0001 0002" + rest
                                      : "3 " + std::string(pad - 2, '\n') + "00001 2" + rest;
      SCOPED_TRACE(std::to_string(pad) + (first ? " bytes before the header"
                                                : " bytes to the second count"));
      const OwnedFd fd(file_with(input));
      const Problem want = read_in_order(fd.get());
      if (::lseek(fd.get(), 0, SEEK_SET) != 0) test::throw_errno("lseek");
      const std::optional<Problem> got = read_in_chunks(fd.get(), 2, chunked_gates(4096));
      ASSERT_TRUE(got.has_value());
      expect_same(*got, want);
    }
  }
}

// What is not a regular file, or is too small for the gate, is left to the reader in order.
TEST(ChunkedOtherInputs, AreLeftToTheReaderInOrder) {
  const std::string input = "3 1 2\n1 2\n2 3\n1 3 1 3\n2 1 3\n4 3 1\n";
  {
    SCOPED_TRACE("a pipe");
    const test::PipeFeeder pipe(input);
    EXPECT_FALSE(ChunkedReader(pipe.get(), chunked_gates(5).reading).ready());
  }
  {
    SCOPED_TRACE("a file smaller than the gate");
    const OwnedFd fd(file_with(input));
    SizeGates gates = chunked_gates(5);
    gates.reading.chunked_from = input.size() + 1;
    EXPECT_FALSE(ChunkedReader(fd.get(), gates.reading).ready());
    gates.reading.chunked_from = input.size();
    EXPECT_TRUE(read_in_chunks(fd.get(), 2, gates).has_value());
  }
  {
    SCOPED_TRACE("an empty file, and a file read to its end");
    const OwnedFd empty(file_with(""));
    EXPECT_FALSE(ChunkedReader(empty.get(), chunked_gates(5).reading).ready());
    const OwnedFd past(file_with("", input));
    EXPECT_FALSE(ChunkedReader(past.get(), chunked_gates(5).reading).ready());
  }
}

}  // namespace
}  // namespace pathclear
