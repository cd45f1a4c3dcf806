// The table of bad tokens (token_cases.h) run through every reader: the reader in order, the
// parse in chunks, and the program, which parses in chunks and words a fault with the reader
// in order. Each token stands at the start, in the middle and at the end of a block and of
// a chunk, across the end of one, and in the input's last bytes; each must be turned down
// with the message of the reader in order, or read as the integer it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "engine/chunked_input.h"
#include "engine/common.h"
#include "engine/fault.h"
#include "engine/input.h"
#include "engine/thread_pool.h"
#include "run_program.h"
#include "token_cases.h"

namespace pathclear {
namespace {

using test::Expect;
using test::OwnedFd;
using test::PlacedToken;
using test::TokenCase;
using test::run_program;

// What a reader made of an input that holds one token of the table.
struct Verdict {
  bool accepted = false;
  std::optional<int32_t> value;        // the token's, when accepted, from a reader that tells it
  std::optional<std::string> message;  // when turned down, from a reader that words one,
                                       // without "-:" in front; the kind or exit status in
                                       // front when the fault is not the input's
};

// A reader: what it makes of the input.
struct Reader {
  std::string name;
  std::function<Verdict(const PlacedToken&)> read;
};

// A memory file holding `input`, its offset at the start.
int file_of(const std::string& input) {
  const int fd = test::memory_file("pathclear-tokens");
  test::write_fully(fd, input);
  if (::lseek(fd, 0, SEEK_SET) != 0) test::throw_errno("lseek");
  return fd;
}

// A message without the input's name "-" in front; the whole message when it has none.
std::string without_name(const std::string& message) {
  return message.starts_with("-:") ? message.substr(2) : message;
}

// The reader in order, in blocks of `block_bytes`.
Verdict read_in_order(const PlacedToken& p, size_t block_bytes) {
  const OwnedFd fd(file_of(p.input));
  ProblemReader in(fd.get(), "-", block_bytes);
  try {
    const Header h = in.header();
    in.edges(h);
    std::vector<int32_t> updates;
    std::vector<int32_t> queries;
    in.event_rows(h, updates, queries);
    return {true, queries.at(3 * static_cast<size_t>(p.query - 1)), std::nullopt};
  } catch (const Failure& f) {
    const std::string kind = f.kind() == FaultKind::kInput
                                 ? ""
                                 : "fault of kind " + std::to_string(int(f.kind())) + ": ";
    return {false, std::nullopt, kind + without_name(f.what())};
  }
}

// The parse in chunks of `chunk_bytes` on `threads` threads, which words no message.
Verdict read_in_chunks(const PlacedToken& p, size_t chunk_bytes, size_t threads,
                       ThreadPool& pool) {
  const OwnedFd fd(file_of(p.input));
  ReadingGates gates;
  gates.chunked_from = 1;
  gates.chunk_bytes = chunk_bytes;
  ChunkedReader in(fd.get(), gates, &pool);
  Table<Edge> edges;
  Events events;
  bool to_warn = false;
  if (!in.ready() || !in.edges(edges, threads) || !in.events(events, threads, to_warn)) {
    return {false, std::nullopt, std::nullopt};
  }
  return {true, events.queries[static_cast<size_t>(p.query - 1)].t, std::nullopt};
}

// The program on three threads, a file of a byte or more parsed in chunks of `chunk_bytes`
// and read again in order, in blocks of as many, at a fault.
Verdict run_in_chunks(const PlacedToken& p, size_t chunk_bytes) {
  SizeGates gates;
  gates.reading.block_bytes = chunk_bytes;
  gates.reading.chunked_from = 1;
  gates.reading.chunk_bytes = chunk_bytes;
  const test::RunResult r = run_program(p.input, {"--threads", "3"}, test::Feed::kFile, gates);
  if (r.status == 0) return {test::only_warnings(r.err), std::nullopt, std::nullopt};
  std::string err = r.err;
  const std::string prefix = "pathclear: ";
  if (err.starts_with(prefix) && err.ends_with("\n") && err.find('\n') == err.size() - 1) {
    err = err.substr(prefix.size(), err.size() - prefix.size() - 1);
  }
  const std::string status = r.status == 1 ? "" : "status " + std::to_string(r.status) + ": ";
  return {false, std::nullopt, status + without_name(err)};
}

// The size of a block and of a chunk below: a query in the middle of one has more bytes of
// it ahead than the quick ways of both readers look at.
constexpr size_t kUnit = 256;

// Every reader the table is run through; another (one parser of integers for both, say)
// joins by a line here. The pool outlives them.
std::vector<Reader> readers(ThreadPool& pool) {
  return {
      {"in order, blocks of " + std::to_string(kUnit),
       [](const PlacedToken& p) { return read_in_order(p, kUnit); }},
      {"in order, in one block",
       [](const PlacedToken& p) { return read_in_order(p, SizeGates{}.reading.block_bytes); }},
      {"in chunks of " + std::to_string(kUnit) + " on one thread",
       [&pool](const PlacedToken& p) { return read_in_chunks(p, kUnit, 1, pool); }},
      {"in chunks of " + std::to_string(kUnit) + " on three threads",
       [&pool](const PlacedToken& p) { return read_in_chunks(p, kUnit, 3, pool); }},
      {"in one chunk on two threads",
       [&pool](const PlacedToken& p) { return read_in_chunks(p, size_t{1} << 20, 2, pool); }},
      {"the program in chunks of " + std::to_string(kUnit),
       [](const PlacedToken& p) { return run_in_chunks(p, kUnit); }},
  };
}

// Where a token is put: the byte it starts at, and whether it ends the input.
struct Spot {
  std::string name;
  size_t at;
  bool last = false;
};

// The places of `token`, whose bad byte is its byte `bad`, in the fourth block and chunk of
// kUnit bytes: from its first byte, from its middle, ending at its last byte, with its bad
// byte last in it or first in the next, and the same start in an input that the token's
// query ends.
std::vector<Spot> spots(const std::string& token, size_t bad) {
  const size_t from = 3 * kUnit;
  const size_t to = 4 * kUnit;
  return {{"start", from},
          {"middle", from + kUnit / 2},
          {"end", to - token.size()},
          {"bad byte last", to - 1 - bad},
          {"bad byte first in the next", to - bad},
          {"end of the input", from, true}};
}

// Adds a failure when `got` is not what case `c` placed as `p` calls for.
void expect_verdict(const Verdict& got, const TokenCase& c, const PlacedToken& p) {
  const bool integer = c.expect == Expect::kValue;
  EXPECT_EQ(got.accepted, integer);
  if (integer && got.accepted && got.value) {
    EXPECT_EQ(*got.value, c.value);
  }
  if (!integer && !got.accepted && got.message) {
    EXPECT_EQ(*got.message, test::expected_message(c, p));
  }
}

// The cases of one bad byte.
struct ByteGroup {
  std::string name;  // the byte's name
};

void PrintTo(const ByteGroup& g, std::ostream* os) { *os << g.name; }

std::vector<ByteGroup> byte_groups() {
  std::vector<ByteGroup> groups;
  for (const test::BadByte& b : test::bad_bytes()) groups.push_back({b.name});
  return groups;
}

class BadTokenTable : public testing::TestWithParam<ByteGroup> {};

TEST_P(BadTokenTable, EveryReaderMakesTheSameOfThem) {
  ThreadPool pool(2);
  const std::vector<Reader> all = readers(pool);
  int cases = 0;
  for (const TokenCase& c : test::token_cases()) {
    if (c.bad != GetParam().name) continue;
    ++cases;
    const size_t bad = c.token.find_first_not_of("0123456789");
    for (const Spot& spot : spots(c.token, bad)) {
      const PlacedToken p = test::place_token(c.token, spot.at, 6 * kUnit, spot.last);
      for (const Reader& reader : all) {
        SCOPED_TRACE(c.name + " at the " + spot.name + ", " + reader.name);
        expect_verdict(reader.read(p), c, p);
      }
    }
  }
  EXPECT_GT(cases, 0) << "no token of this byte in the table";
}

INSTANTIATE_TEST_SUITE_P(Tokens, BadTokenTable, testing::ValuesIn(byte_groups()),
                         test::CaseName());

// The program at its own sizes, on a file of more than a megabyte, which it parses in chunks
// on several threads: a sign inside a token is the fault the reader in order names, whether
// the token stands inside a chunk, across the end of one, or across the end of the reader's
// block.
TEST(BadTokensInALargeFile, AreTheFaultsTheReaderInOrderNames) {
  const SizeGates gates;
  const size_t size = gates.reading.chunked_from + gates.reading.chunked_from / 5;
  for (const std::string token : {"1+2", "12-3", "+1234567-8"}) {
    TokenCase c{token, "", token, Expect::kNotAnInteger, 0, "\"" + token + "\""};
    for (const size_t at : {size_t{100000}, gates.reading.chunk_bytes - 2, gates.reading.block_bytes - 2}) {
      const PlacedToken p = test::place_token(token, at, size);
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(token + " at byte " + std::to_string(at) + ", --threads " + threads);
        const test::RunResult r = run_program(p.input, {"--threads", threads}, test::Feed::kFile);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes of answers";
        EXPECT_EQ(r.err, "pathclear: -:" + test::expected_message(c, p) + "\n");
      }
    }
  }
}

}  // namespace
}  // namespace pathclear
