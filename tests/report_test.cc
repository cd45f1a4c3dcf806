// What a run tells besides its answers: the warnings of likely mistakes in an accepted input,
// and the --stats block, whose counts are held to what the input holds.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "cli/command_line.h"
#include "pathclear/pathclear.h"
#include "engine/cpu_load.h"
#include "json_value.h"
#include "cli/report.h"
#include "run_program.h"
#include "engine/tasks.h"

namespace pathclear {
namespace {

using namespace std::string_literals;
using test::Feed;
using test::run_program;
using test::RunResult;

// The ways a run may go that must not change what it tells: how the input comes in, how
// many threads share the work, and whether every other way of the program is taken.
struct Way {
  const char* name;
  Feed feed;
  std::vector<std::string> args;
  SizeGates gates;
};

// Every gate open, the events kept on disk.
constexpr SizeGates kSpilled = [] {
  SizeGates gates = kAllGatesOpen;
  gates.plan.spill_from = 1;
  return gates;
}();

// The same, the events of a file parsed in windows of a few lines each.
constexpr SizeGates kSpilledInWindows = [] {
  SizeGates gates = kSpilled;
  gates.reading.window_bytes = 24;
  return gates;
}();

const Way kWays[] = {
    {"file", Feed::kFile, {}, SizeGates{}},
    {"file read from past its start", Feed::kFileFromPast, {}, SizeGates{}},
    {"pipe", Feed::kPipe, {}, SizeGates{}},
    {"two threads", Feed::kFile, {"--threads", "2"}, SizeGates{}},
    {"three threads, every gate open", Feed::kFile, {"--threads", "3"}, kAllGatesOpen},
    {"one thread, every gate open", Feed::kFileFromPast, {"--threads", "1"}, kAllGatesOpen},
    {"spilled to disk from a pipe", Feed::kPipe, {"--threads", "3"}, kSpilled},
    {"spilled to disk from a file, in windows", Feed::kFile, {"--threads", "3"},
     kSpilledInWindows},
};

// ---------------------------------------------------------------------------------------
// Warnings.

// An accepted input, its answers and the warnings it earns.
struct Warned {
  std::string name;   // test name
  std::string input;  // the whole standard input
  std::string out;    // its answers
  std::string err;    // the warnings, "pathclear: warning: " and newlines included
};

void PrintTo(const Warned& c, std::ostream* os) { *os << c.name; }

const std::string kWarning = "pathclear: warning: ";
const std::string kTail = "what follows is ignored\n";

std::vector<Warned> warned_cases() {
  return {
      {"CleanInput", "3 1 2\n1 2\n2 3\n1 3 1 3\n2 1 3\n4 3 1\n", "NO\nYES\n", ""},
      {"SweepEndsAreInside", "2 2 2\n1 2\n1 5 1 2\n100000 100001 2 1\n1 1 2\n100000 1 2\n",
       "NO\nNO\n", ""},
      // Raises below their own time are dropped, but they are no mistake.
      {"RaiseBelowItsTime", "2 1 1\n1 2\n9 3 1 2\n10 1 2\n", "YES\n", ""},
      {"OneQueryOutside", "2 0 2\n1 2\n5 1 2\n0 1 2\n", "YES\nNO\n",
       kWarning + "1 query is at a time outside 1 to 100000 and prints NO (line 4)\n"},
      {"QueriesOutsideOnBothSides", "2 0 3\n1 2\n0 1 2\n100000 1 2\n100001 1 2\n", "NO\nYES\nNO\n",
       kWarning +
           "2 queries are at times outside 1 to 100000 and print NO (the first on line 3)\n"},
      {"QueriesAtTheEndsOf32Bits", "1 0 3\n7 1 1\n2147483647 1 1\n\n-2147483648 1 1\n",
       "YES\nNO\nNO\n",
       kWarning +
           "2 queries are at times outside 1 to 100000 and print NO (the first on line 3)\n"},
      {"OneUpdateOutside", "2 2 1\n1 2\n100001 9 1 2\n3 9 1 2\n4 1 2\n", "NO\n",
       kWarning + "1 update is at a time outside 1 to 100000 and changes nothing (line 3)\n"},
      {"UpdatesOutsideOnOneLine", "2 3 1 1 2 0 9 1 2 -1 9 2 1 5 9 1 2 6 1 2", "NO\n",
       kWarning + "2 updates are at times outside 1 to 100000 and change nothing (the first "
                  "on line 1)\n"},
      {"MoreQueriesThanCounted", "2 0 1\n1 2\n5 1 2\n6 1 2\n7 1 2\n8 1 2\n", "YES\n",
       kWarning + "the input goes on past the header's count of 1 query, from line 4; " + kTail},
      {"TextAfterNoQueries", "1 0 0\n\n  # a comment\n", "",
       kWarning + "the input goes on past the header's count of 0 queries, from line 3; " +
           kTail},
      {"TextOnTheLastQuerysLine", "2 0 2\r\n1 2\r\n5 1 2\r\n6 2 1 ;\r\n", "YES\nYES\n",
       kWarning + "the input goes on past the header's count of 2 queries, from line 4; " +
           kTail},
      {"OnlyWhiteSpaceAfter", "2 0 1\n1 2\n5 1 2\n \t\r\n\v\f\n\n", "YES\n", ""},
      {"NulAfter", "2 0 1\n1 2\n5 1 2\n\0"s, "YES\n",
       kWarning + "the input goes on past the header's count of 1 query, from line 4; " + kTail},
      // Each kind is told once, however often it comes up, in the order of the input.
      {"EveryKindOnce",
       "3 4 4\n1 2\n2 3\n0 5 1 3\n0 5 1 3\n100001 5 1 3\n2 5 1 3\n"
       "3 1 3\n-7 1 3\n200000 3 1\n100001 1 2\n1 1 2\n",
       "NO\nNO\nNO\nNO\n",
       kWarning + "3 updates are at times outside 1 to 100000 and change nothing (the first on "
                  "line 4)\n" +
           kWarning + "3 queries are at times outside 1 to 100000 and print NO (the first on "
                      "line 9)\n" +
           kWarning + "the input goes on past the header's count of 4 queries, from line 12; " +
           kTail},
  };
}

class WarningTest : public testing::TestWithParam<Warned> {};

// The same warnings whichever way the run goes, none with -q or --quiet, and the same answers
// either way.
TEST_P(WarningTest, WarnsOncePerKindUnlessQuiet) {
  const Warned& c = GetParam();
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const RunResult r = run_program(c.input, way.args, way.feed, way.gates);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const char* quiet : {"-q", "--quiet"}) {
      std::vector<std::string> args = way.args;
      args.push_back(quiet);
      const RunResult q = run_program(c.input, args, way.feed, way.gates);
      EXPECT_EQ(q.status, 0) << q.err;
      EXPECT_EQ(q.out, c.out) << quiet;
      EXPECT_EQ(q.err, "") << quiet;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Warnings, WarningTest, testing::ValuesIn(warned_cases()), test::CaseName());

// A regular file is read on past the block that holds the last query, however much white
// space comes first; input from a pipe is only looked at as far as it has been read.
TEST(WarningTest, InputAfterTheLastQueryIsFoundInALaterBlock) {
  const std::string input = "2 0 1\n1 2\n5 1 2\n" + std::string(3000, ' ') + "\n\n6 1 2\n";
  for (const Way& way : kWays) {
    if (way.feed == Feed::kPipe) continue;
    SCOPED_TRACE(way.name);
    SizeGates gates = way.gates;
    gates.reading.block_bytes = 256;
    const RunResult r = run_program(input, way.args, way.feed, gates);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "YES\n");
    EXPECT_EQ(r.err,
              kWarning + "the input goes on past the header's count of 1 query, from line 6; " +
                  kTail);
  }
}

// Looking for more input after the last query never waits for a pipe's writer: it holds its
// end open here until the run is over, or until a patience far beyond the run's has passed.
TEST(WarningTest, NeverWaitsForMoreInputFromAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const test::OwnedFd read_end(ends[0]);
  std::mutex mutex;
  std::condition_variable finished;
  bool run_over = false;
  bool writer_gave_up = false;
  std::thread writer([&, write_end = ends[1]] {
    test::write_fully(write_end, "2 0 1\n1 2\n5 1 2\n");
    std::unique_lock<std::mutex> lock(mutex);
    writer_gave_up =
        !finished.wait_for(lock, std::chrono::seconds(5), [&] { return run_over; });
    ::close(write_end);
  });
  const test::OwnedFd out(test::memory_file("warn-out"));
  const test::OwnedFd err(test::memory_file("warn-err"));
  const char* const argv[] = {"pathclear", nullptr};
  const int status = run(1, argv, read_end.get(), ::dup(out.get()), err.get());
  {
    const std::lock_guard<std::mutex> lock(mutex);
    run_over = true;
  }
  finished.notify_all();
  writer.join();
  EXPECT_FALSE(writer_gave_up) << "the run waited for the writer to close the pipe";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::read_fully(out.get()), "YES\n");
  EXPECT_EQ(test::read_fully(err.get()), "");
}

// A rejected input prints its one message and no warning, whatever came before the fault.
TEST(WarningTest, NoneWhenTheInputIsRejected) {
  const std::string input = "2 1 3\n1 2\n0 5 1 2\n0 1 2\n5 1 3\n";
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const RunResult r = run_program(input, way.args, way.feed, way.gates);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pathclear: -:5:5: node 3 is out of range (the second node of query 2): "
                     "nodes are 1 to 2\n");
  }
}

// ---------------------------------------------------------------------------------------
// --stats.

// The rows of the --stats block as printed: label and value, in order.
struct Rows {
  std::vector<std::pair<std::string, std::string>> counts;  // before the phase table
  std::vector<std::pair<std::string, int64_t>> phases;      // name and threads, in order
  std::vector<double> seconds;                              // per phase, in order
  std::string peak;                                         // the peak memory value
  double total = -1;                                        // the total row's seconds
  std::map<std::string, std::string> plan;                  // after it: the plan's choices
};

// Splits the --stats block at the end of `err` into its rows; fails the test when it is not
// laid out as one.
Rows parse_stats(const std::string& err) {
  Rows rows;
  const size_t start = err.find("pathclear: statistics\n");
  EXPECT_NE(start, std::string::npos) << err;
  if (start == std::string::npos) return rows;
  std::istringstream block(err.substr(start));
  std::string line;
  std::getline(block, line);
  bool in_phases = false;
  bool after_peak = false;
  size_t value_end = 0;  // every value ends in the same column
  while (std::getline(block, line)) {
    const std::string kept = line;
    // A layout note after a phase's seconds is not part of the table.
    if (const size_t note = line.find("  ("); note != std::string::npos) line.resize(note);
    const size_t last_space = line.find_last_of(' ');
    EXPECT_NE(last_space, std::string::npos) << kept;
    if (last_space == std::string::npos) break;
    if (value_end == 0) value_end = line.size();
    EXPECT_EQ(line.size(), value_end) << "not aligned: " << kept;
    if (after_peak) {  // a value of several words, two spaces or more after its label
      const size_t label_begin = line.find_first_not_of(' ');
      const size_t label_end = line.find("  ", label_begin);
      const size_t value_begin = line.find_first_not_of(' ', label_end);
      EXPECT_NE(value_begin, std::string::npos) << kept;
      if (value_begin == std::string::npos) break;
      rows.plan[line.substr(label_begin, label_end - label_begin)] = line.substr(value_begin);
      continue;
    }
    const std::string value = line.substr(last_space + 1);
    std::string label = line.substr(0, last_space);
    label.erase(0, label.find_first_not_of(' '));
    label.erase(label.find_last_not_of(' ') + 1);
    if (label.starts_with("phase")) {
      EXPECT_EQ(line.find("phase"), 2u) << kept;
      in_phases = true;
    } else if (label.starts_with("peak memory")) {
      rows.peak = value;
      in_phases = false;
      after_peak = true;
    } else if (in_phases && label == "total") {
      EXPECT_EQ(line.find("total"), 2u) << kept;  // under "phase", not among the phases
      rows.total = std::strtod(value.c_str(), nullptr);
    } else if (in_phases) {
      // A name of one or more words, then the threads.
      const size_t gap = label.find_last_of(' ');
      std::string name = label.substr(0, gap);
      name.erase(name.find_last_not_of(' ') + 1);
      rows.phases.emplace_back(name, std::strtoll(label.c_str() + gap, nullptr, 10));
      rows.seconds.push_back(std::strtod(value.c_str(), nullptr));
    } else {
      rows.counts.emplace_back(label, value);
    }
  }
  return rows;
}

// The labels of the counted rows, in order.
const std::vector<std::string> kCountLabels = {
    "nodes",
    "updates read",
    "kept",
    "cannot block any query",
    "outside times 1 to 100000",
    "queries read",
    "inside times 1 to 100000",
    "outside times 1 to 100000",
    "YES",
    "NO",
};

// An input and the values of its counted rows, in the order of kCountLabels.
struct Counted {
  std::string name;
  std::string input;
  std::vector<int64_t> counts;
};

void PrintTo(const Counted& c, std::ostream* os) { *os << c.name; }

std::vector<Counted> counted_cases() {
  return {
      // The worked example: the raise "5 2 4 7" is below its own time.
      {"WorkedExample",
       "7 3 6\n1 2\n1 3\n2 4\n2 5\n3 6\n3 7\n2 5 4 5\n3 8 6 1\n5 2 4 7\n"
       "1 4 5\n2 4 5\n6 4 5\n4 7 6\n9 2 1\n8 6 7\n",
       {7, 3, 2, 1, 0, 6, 6, 0, 3, 3}},
      // Updates: two outside, one below its time, one kept; queries: two outside, which print
      // NO, and of the three inside one meets the raise of 9.
      {"EventsOutsideTheSweep",
       "2 4 5\n1 2\n0 9 1 2\n100001 9 1 2\n3 1 1 2\n4 9 2 1\n"
       "0 1 2\n5 1 2\n100001 1 2\n3 1 2\n100000 1 2\n",
       {2, 4, 1, 1, 2, 5, 3, 2, 2, 3}},
      {"NothingButANode", "0 0 0", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Only the counted queries count; the rest of the input is not read as queries.
      {"InputAfterTheLastQuery", "3 0 1\n1 2\n2 3\n1 1 3\n2 1 3\n3 1 3\n",
       {3, 0, 0, 0, 0, 1, 1, 0, 1, 0}},
      {"QueriesBetweenANodeAndItself", "3 1 3\n1 2\n1 3\n1 50 2 3\n2 2 2\n0 3 3\n2 2 3\n",
       {3, 1, 1, 0, 0, 3, 2, 1, 1, 2}},
  };
}

class StatsTest : public testing::TestWithParam<Counted> {};

// The counts whichever way the run goes, the phases in order with the threads they were given,
// the answers unchanged on standard output, and the block after any warnings.
TEST_P(StatsTest, CountsWhatTheInputHolds) {
  const Counted& c = GetParam();
  const RunResult plain = run_program(c.input, {"-q"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    std::vector<std::string> args = way.args;
    args.push_back("--stats");
    const RunResult r = run_program(c.input, args, way.feed, way.gates);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    const size_t block = r.err.find("pathclear: statistics\n");
    ASSERT_NE(block, std::string::npos) << r.err;
    EXPECT_TRUE(test::only_warnings(r.err.substr(0, block))) << r.err;
    const Rows rows = parse_stats(r.err);
    ASSERT_EQ(rows.counts.size(), kCountLabels.size()) << r.err;
    for (size_t k = 0; k < kCountLabels.size(); ++k) {
      EXPECT_EQ(rows.counts[k].first, kCountLabels[k]);
      EXPECT_EQ(rows.counts[k].second, std::to_string(c.counts[k])) << kCountLabels[k];
    }
    // Threads: as many as asked for at most, and never more than the CPUs.
    const int64_t cpus = available_cpus();
    const int64_t allowed =
        way.args.empty() ? cpus : std::min<int64_t>(cpus, std::atoll(way.args.back().c_str()));
    std::map<std::string, std::string> plan = rows.plan;
    EXPECT_EQ(plan["threads allowed"], std::to_string(allowed)) << r.err;
    EXPECT_EQ(plan.count("sweep planned"), 1u) << r.err;
    EXPECT_LE(std::atoll(plan["threads"].c_str()), allowed) << r.err;
    const std::vector<std::string> names = {"reading", "layout", "sorting by time", "sweep",
                                            "output"};
    ASSERT_EQ(rows.phases.size(), names.size()) << r.err;
    double phases_seconds = 0;
    for (size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(rows.phases[k].first, names[k]);
      EXPECT_GE(rows.seconds[k], 0.0) << names[k];
      phases_seconds += rows.seconds[k];
      const int64_t threads = rows.phases[k].second;
      EXPECT_GE(threads, 1) << names[k];
      EXPECT_LE(threads, names[k] == "output" ? 1 : allowed) << names[k];
    }
    EXPECT_GT(std::strtod(rows.peak.c_str(), nullptr), 0.0) << rows.peak;
    // The whole run takes at least as long as its phases, the layout's time aside, which
    // may pass during the reading; a thousandth for the rounding of each row.
    EXPECT_GE(rows.total + 0.005, phases_seconds - rows.seconds[1]) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Stats, StatsTest, testing::ValuesIn(counted_cases()), test::CaseName());

// --stats=json holds what the text block holds, under the same names, as one object on a
// line of its own after any warnings.
TEST_P(StatsTest, JsonHoldsTheSameCounts) {
  const Counted& c = GetParam();
  const std::vector<std::string> count_keys = {
      "nodes",        "updates_read",   "updates_kept",    "updates_cannot_block",
      "updates_outside", "queries_read", "queries_inside", "queries_outside", "yes", "no"};
  const std::vector<std::string> keys_after = {
      "phases",        "layout_during_reading", "peak_memory_mib", "threads_allowed",
      "sweep_planned", "sweep_threads",         "threads_started", "memory_needed_mib",
      "memory_room_mib", "memory_bound",      "cpus_busy_elsewhere", "cpu_quota",
      "cpus",          "threads_allowed_by",    "spilled_mib",     "spill_waves",
      "total_seconds"};
  for (const Way& way : {kWays[0], kWays[2], kWays[4]}) {
    SCOPED_TRACE(way.name);
    std::vector<std::string> args = way.args;
    args.push_back("--stats=json");
    const RunResult r = run_program(c.input, args, way.feed, way.gates);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t start = r.err.starts_with("{") ? 0 : r.err.find("\n{") + 1;
    EXPECT_TRUE(test::only_warnings(r.err.substr(0, start))) << r.err;
    const std::string json = r.err.substr(start);
    ASSERT_TRUE(json.ends_with("}\n")) << r.err;
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "not one line: " << json;
    test::JsonValue stats;
    try {
      stats = test::parse_json(json);
    } catch (const std::exception& e) {
      FAIL() << e.what() << ": " << json;
    }
    ASSERT_EQ(stats.keys.size(), count_keys.size() + keys_after.size()) << json;
    for (size_t k = 0; k < count_keys.size(); ++k) {
      EXPECT_EQ(stats.keys[k], count_keys[k]);
      EXPECT_EQ(stats.items[k].text, std::to_string(c.counts[k])) << count_keys[k];
    }
    for (size_t k = 0; k < keys_after.size(); ++k) {
      EXPECT_EQ(stats.keys[count_keys.size() + k], keys_after[k]);
    }
    const std::vector<std::string> names = {"reading", "layout", "sorting by time", "sweep",
                                            "output"};
    const test::JsonValue& phases = stats["phases"];
    ASSERT_EQ(phases.items.size(), names.size()) << json;
    double phases_seconds = 0;
    for (size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(phases.items[k]["name"].text, names[k]);
      EXPECT_GE(std::atoll(phases.items[k]["threads"].text.c_str()), 1);
      if (k != 1) phases_seconds += std::strtod(phases.items[k]["seconds"].text.c_str(), nullptr);
    }
    EXPECT_EQ(stats["layout_during_reading"].kind, test::JsonValue::Kind::kBool);
    EXPECT_EQ(stats["sweep_planned"].kind, test::JsonValue::Kind::kString);
    EXPECT_EQ(stats["threads_allowed_by"].kind, test::JsonValue::Kind::kString);
    EXPECT_EQ(stats["cpus"].text, std::to_string(available_cpus()));
    EXPECT_GT(std::strtod(stats["peak_memory_mib"].text.c_str(), nullptr), 0.0);
    EXPECT_GE(std::strtod(stats["total_seconds"].text.c_str(), nullptr) + 1e-5, phases_seconds);
  }
}

// A phase that runs more than once shows the most threads it ran on, not the last count.
TEST(RunReportTest, APhaseRunMoreThanOnceShowsItsMostThreads) {
  RunReport report;
  report.count_input(InputCounts{}, InputWarnings{});
  for (const size_t threads : {size_t{2}, size_t{5}, size_t{1}}) {
    report.begin(Phase::kSweep);
    report.end(Phase::kSweep, threads);
  }
  EXPECT_EQ(report.threads_of(Phase::kSweep), 5u);
  EXPECT_EQ(report.threads_of(Phase::kReading), 0u);  // never ran
  const Rows rows = parse_stats(report.statistics({}));
  ASSERT_EQ(rows.phases.size(), 1u);
  EXPECT_EQ(rows.phases[0], (std::pair<std::string, int64_t>("sweep", 5)));
  const test::JsonValue json = test::parse_json(report.statistics_json({}));
  ASSERT_EQ(json["phases"].items.size(), 1u);
  EXPECT_EQ(json["phases"].items[0]["threads"].text, "5");
}

// The load and the CPU quota are looked at only by a run left to choose its threads, on an
// input of load_from nodes and events or more; the threads allowed then keep to what they
// leave, the block says which kept them there, and the answers stay the same.
TEST(StatsTest, LoadLookedAtOnlyWhenLeftToChoose) {
  if (available_cpus() < 2) GTEST_SKIP() << "one CPU: the plan has no threads to choose";
  const std::string input = "3 1 2\n1 2\n2 3\n1 5 1 3\n2 1 3\n6 1 2\n";
  SizeGates minding;
  minding.plan.load_from = 1;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    SizeGates gates;
    bool looked;
    const char* bound;  // what keeps the threads allowed, when the load is not looked at
  };
  const Case cases[] = {
      {"left to choose", {"--stats"}, minding, true, ""},
      {"threads asked for", {"--stats", "-j2"}, minding, false, "count asked for"},
      {"input below the gate", {"--stats"}, SizeGates{}, false, "CPUs"},
  };
  const std::string answers = run_program(input, {}).out;
  const int64_t cpus = available_cpus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_program(input, c.args, Feed::kFile, c.gates);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, answers);
    std::map<std::string, std::string> plan = parse_stats(r.err).plan;
    const std::string busy = plan["CPUs busy elsewhere"];
    const std::string quota = plan["CPU quota"];
    EXPECT_EQ(plan["CPUs to run on"], std::to_string(cpus)) << r.err;
    if (!c.looked) {
      EXPECT_EQ(busy, "not looked at") << r.err;
      EXPECT_EQ(quota, "not looked at") << r.err;
      EXPECT_EQ(plan["threads allowed by"], c.bound) << r.err;
      continue;
    }
    ASSERT_NE(busy, "not looked at") << r.err;
    ASSERT_NE(quota, "not looked at") << r.err;
    const int64_t idle =
        busy == "unknown" ? cpus : std::max<int64_t>(cpus - std::atoll(busy.c_str()), 1);
    const int64_t by_quota = quota == "none" ? cpus : std::atoll(quota.c_str());
    const int64_t most = std::min(idle, by_quota);
    EXPECT_EQ(plan["threads allowed"], std::to_string(most)) << r.err;
    // The bound named is one that leaves that many, and none but the CPUs' when all do.
    const std::string bound = plan["threads allowed by"];
    const std::string expected = most == cpus ? "CPUs" : idle == most ? "load" : "CPU quota";
    EXPECT_EQ(bound, expected) << r.err;
  }
}

// --threads auto lets the sweep have every CPU, more than the default two where there are.
TEST(StatsTest, ThreadsAutoSweepsOnEveryCpu) {
  // One query at each of 64 times: enough work to cut into many parts.
  std::string input = "2 0 64\n1 2\n";
  for (int t = 1; t <= 64; ++t) input += std::to_string(t) + " 1 2\n";
  for (const char* auto_threads : {"--threads=auto", "-jauto"}) {
    SCOPED_TRACE(auto_threads);
    const RunResult r = run_program(input, {auto_threads, "--stats"}, Feed::kFile, kAllGatesOpen);
    ASSERT_EQ(r.status, 0) << r.err;
    const Rows rows = parse_stats(r.err);
    ASSERT_EQ(rows.phases.size(), 5u) << r.err;
    const std::optional<size_t> quota = cpu_quota();
    const int64_t cpus = std::min<int64_t>(
        {available_cpus(), quota ? static_cast<int64_t>(*quota) : kMostThreads, kMostThreads});
    EXPECT_LE(rows.phases[3].second, cpus);
    std::map<std::string, std::string> plan = rows.plan;
    EXPECT_EQ(plan["threads allowed"], std::to_string(cpus));
    EXPECT_EQ(plan["threads"], std::to_string(cpus)) << "the sweep's, planned";
  }
}

// -q leaves the block; a rejected input has no block, only its message.
TEST(StatsTest, QuietKeepsTheBlockAndARejectedInputHasNone) {
  const RunResult quiet = run_program("2 0 2\n1 2\n0 1 2\n5 1 2\n", {"-q", "--stats"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.err.starts_with("pathclear: statistics\n")) << quiet.err;
  const RunResult rejected = run_program("2 0 2\n1 2\n0 1 2\n", {"--stats"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err,
            "pathclear: -:4:1: input ended in query 2 of 2: expected time, node, node\n");
}

}  // namespace
}  // namespace pathclear
