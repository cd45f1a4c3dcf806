/*
 * Times the phases of a run and reports them, with the noted counts and plan, as aligned text or
 * as one JSON object. begin() and end() stamp a steady clock into one phase's tally, and
 * count_input() stores the figures of the input. statistics() and statistics_json() read this
 * state without changing it and share counted_rows(), so a count added there appears in both. The
 * tallies are plain fields without a lock: threads that end phases must be joined, or otherwise
 * synchronised with, before a report is built.
 */
#include "cli/report.h"

#include <sys/resource.h>

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "engine/common.h"
#include "cli/progress.h"

namespace pathclear {

namespace {

// Widths of the --stats text: rows are indented, labels padded, and every number ends in
// the same column.
constexpr size_t kIndent = 2;
constexpr size_t kLabelWidth = 30;
constexpr size_t kValueWidth = 12;
constexpr size_t kThreadsWidth = 9;  // of the phase rows, whose labels are indented further

std::string padded(std::string text, size_t width) {
  // The width is a minimum: longer text comes back uncut. The test also keeps the unsigned
  // subtraction from wrapping.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string right(const std::string& text, size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// A counted row: label and value, the label indented by `depth` more steps. A value wider
// than its column takes room from the label's padding, so that it ends in the same column.
std::string row(const std::string& label, const std::string& value, size_t depth = 0) {
  const std::string indent(kIndent * (depth + 1), ' ');
  // 2 + 30 + 12 = 44. The label "kept" at depth 1 uses 4 + 4 = 8 columns, which leaves 36 for the
  // right-aligned value.
  const size_t width = kIndent + kLabelWidth + kValueWidth;  // where every value ends
  const size_t used = indent.size() + label.size();
  const size_t room = used < width ? width - used : 0;
  // At least two spaces part label and value, even if that pushes the row past column 44: a
  // 14-character value with a room of 15 gets 16.
  return indent + label + right(value, std::max(room, value.size() + 2)) + "\n";
}

// A phase row: name, threads and wall time, in the columns of the phase table.
std::string phase_row(const std::string& name, const std::string& threads,
                      const std::string& seconds, size_t depth) {
  const std::string indent(kIndent * (depth + 1), ' ');
  // The name column gives up what the deeper indent takes, so texts that fit end at column 44 as
  // in row(): 2 + 21 + 9 + 12 at depth 0, 4 + 19 + 9 + 12 at depth 1. The unsigned width would
  // wrap from depth 11 on. The newline is left to the caller, which may add a note first.
  return indent + padded(name, kLabelWidth - kIndent * depth - kThreadsWidth) +
         right(threads, kThreadsWidth) + right(seconds, kValueWidth);
}

// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Bytes as MiB with one decimal.
std::string mib(size_t bytes) { return fixed(static_cast<double>(bytes) / (1 << 20), 1); }

}  // namespace

void RunReport::begin(Phase phase) {
  PhaseTally& tally = phases_[idx(static_cast<int>(phase))];
  assert(!tally.running);
  const Clock::time_point now = Clock::now();
  // `ran` is set by end(), so a later begin() leaves the first start in place, which
  // layout_beside_reading() relies on.
  if (!tally.ran) tally.first_began = now;
  tally.last_began = now;
  tally.running = true;
  if (progress_ != nullptr) progress_->set_running(phase, true);
}

size_t RunReport::threads_of(Phase phase) const {
  const PhaseTally& tally = phases_[idx(static_cast<int>(phase))];
  return tally.ran ? tally.threads : 0;
}

void RunReport::end(Phase phase, size_t threads) {
  PhaseTally& tally = phases_[idx(static_cast<int>(phase))];
  assert(tally.running && threads >= 1);
  tally.last_ended = Clock::now();
  // Time adds up over repeated runs while threads keep their maximum: 2 s on 4 threads, then 3 s
  // on 2, give 5 s and 4 threads. The pause between runs is not counted.
  tally.spent += tally.last_ended - tally.last_began;
  tally.threads = std::max(tally.threads, threads);
  tally.running = false;
  tally.ran = true;
  if (progress_ != nullptr) progress_->set_running(phase, false);
}

std::atomic<int64_t>* RunReport::bytes_parsed() {
  return progress_ != nullptr ? &progress_->bytes_parsed() : nullptr;
}

std::atomic<int64_t>* RunReport::times_swept() {
  return progress_ != nullptr ? &progress_->times_swept() : nullptr;
}

void RunReport::count_input(const InputCounts& counts, const InputWarnings& warnings) {
  counts_ = counts;
  warnings_ = warnings;
}

// Compares the last run of the reading with the span from the layout's first start to its last
// end. With reading from 2 s to 5 s, a layout from 4 s to 7 s overlaps (4 < 5 and 2 < 7); one that
// starts at 5 s does not.
bool RunReport::layout_beside_reading() const {
  const PhaseTally& reading = phases_[idx(static_cast<int>(Phase::kReading))];
  const PhaseTally& layout = phases_[idx(static_cast<int>(Phase::kLayout))];
  // The events are read last; the layout ran beside them when the two times overlap.
  return reading.ran && layout.ran && layout.first_began < reading.last_ended &&
         reading.last_began < layout.last_ended;
}

std::vector<RunReport::CountedRow> RunReport::counted_rows(
    const std::vector<uint8_t>& answers) const {
  assert(answers.size() == idx(counts_.queries));
  const auto yes = static_cast<int64_t>(std::count(answers.begin(), answers.end(), 1));
  const int64_t updates_outside = warnings_.updates_outside;
  const int64_t queries_outside = warnings_.queries_outside;
  const std::string times = std::to_string(kFirstTime) + " to " + std::to_string(kLastTime);
  // The rows under "updates read" add up to it because "cannot block any query" is the remainder:
  // 10 read, 6 kept and 1 outside leave 3. The queries are split twice, by time and by answer, so
  // their four rows add up to twice the number read.
  return {
      {"nodes", "nodes", 0, counts_.nodes},
      {"updates read", "updates_read", 0, counts_.updates},
      {"kept", "updates_kept", 1, counts_.updates_kept},
      {"cannot block any query", "updates_cannot_block", 1,
       counts_.updates - counts_.updates_kept - updates_outside},
      {"outside times " + times, "updates_outside", 1, updates_outside},
      {"queries read", "queries_read", 0, counts_.queries},
      {"inside times " + times, "queries_inside", 1, counts_.queries - queries_outside},
      {"outside times " + times, "queries_outside", 1, queries_outside},
      {"YES", "yes", 1, yes},
      {"NO", "no", 1, counts_.queries - yes},
  };
}

std::string RunReport::statistics(const std::vector<uint8_t>& answers) const {
  const auto count = [](int64_t value) { return std::to_string(value); };
  std::string text = "pathclear: statistics\n";
  for (const CountedRow& counted : counted_rows(answers)) {
    text += row(counted.label, count(counted.value), counted.depth);
  }
  text += phase_row("phase", "threads", "seconds", 0) + "\n";
  for (size_t k = 0; k < kPhases; ++k) {
    const PhaseTally& tally = phases_[k];
    // A phase still in its first run is left out too, since its time is added at end().
    if (!tally.ran) continue;
    const auto phase = static_cast<Phase>(k);
    text += phase_row(phase_name(phase), count(static_cast<int64_t>(tally.threads)),
                       fixed(std::chrono::duration<double>(tally.spent).count(), 3), 1);
    if (phase == Phase::kLayout && layout_beside_reading()) text += "  (during reading)";
    text += "\n";
  }
  // Wall time, so it can be less than the sum of the phase rows when phases ran side by side.
  text += phase_row("total", "", fixed(seconds_since_start(), 3), 0) + "\n";
  text += row("peak memory, MiB",
               fixed(static_cast<double>(peak_memory_bytes()) / (1 << 20), 1));
  text += row("threads allowed", count(static_cast<int64_t>(plan_.threads_allowed)));
  text += row("sweep planned", plan_.sweep);
  text += row("threads", count(static_cast<int64_t>(plan_.sweep_threads)), 1);
  text += row("threads started", count(static_cast<int64_t>(plan_.threads_started)));
  text += row("memory needed at least, MiB", mib(plan_.memory_needed));
  const bool bounded = !plan_.memory_bound.empty();
  text += row("memory room, MiB", bounded ? mib(plan_.memory_room) : "no limit");
  if (bounded) text += row("bound", plan_.memory_bound, 1);
  const bool looked = plan_.load_looked_at;
  // Three cases: a figure when there is one, "unknown" when the load was looked at without result,
  // "not looked at" otherwise. The quota row has the same order, with "none" in the middle.
  text += row("CPUs busy elsewhere", plan_.cpus_busy
                                          ? count(static_cast<int64_t>(*plan_.cpus_busy))
                                          : looked ? "unknown" : "not looked at");
  text += row("CPU quota", plan_.cpu_quota ? count(static_cast<int64_t>(*plan_.cpu_quota))
                                            : looked ? "none" : "not looked at");
  text += row("CPUs to run on", count(static_cast<int64_t>(plan_.cpus)));
  text += row("threads allowed by", plan_.threads_bound);
  if (plan_.spill_waves > 0) {
    text += row("events spilled to disk, MiB", mib(plan_.spill_bytes));
    text += row("waves read back", count(static_cast<int64_t>(plan_.spill_waves)), 1);
  }
  return text;
}

double RunReport::seconds_since_start() const {
  return std::chrono::duration<double>(Clock::now() - started_).count();
}

std::string RunReport::statistics_json(const std::vector<uint8_t>& answers) const {
  std::string json = "{";
  // Keys and values, comma-separated; every key and text value is a plain word.
  const auto put = [&json](const std::string& key, const std::string& value) {
    // The opening brace makes the length 1, so a comma goes before each pair but the first. The
    // phases array uses the same test with its bracket.
    if (json.size() > 1) json += ',';
    json += '"';
    json += key;
    json += "\":";
    json += value;
  };
  const auto number = [](auto value) { return std::to_string(value); };
  const auto text = [](const std::string& value) { return '"' + value + '"'; };
  for (const CountedRow& counted : counted_rows(answers)) put(counted.key, number(counted.value));
  std::string phases = "[";
  for (size_t k = 0; k < kPhases; ++k) {
    const PhaseTally& tally = phases_[k];
    if (!tally.ran) continue;
    if (phases.size() > 1) phases += ',';
    phases += "{\"name\":" + text(phase_name(static_cast<Phase>(k))) +
              ",\"threads\":" + number(tally.threads) + ",\"seconds\":" +
              fixed(std::chrono::duration<double>(tally.spent).count(), 6) + "}";
  }
  put("phases", phases + "]");
  put("layout_during_reading", layout_beside_reading() ? "true" : "false");
  put("peak_memory_mib", fixed(static_cast<double>(peak_memory_bytes()) / (1 << 20), 1));
  put("threads_allowed", number(plan_.threads_allowed));
  put("sweep_planned", text(plan_.sweep));
  put("sweep_threads", number(plan_.sweep_threads));
  put("threads_started", number(plan_.threads_started));
  put("memory_needed_mib", mib(plan_.memory_needed));
  put("memory_room_mib", plan_.memory_bound.empty() ? "null" : mib(plan_.memory_room));
  put("memory_bound", plan_.memory_bound.empty() ? "null" : text(plan_.memory_bound));
  // JSON null covers both "unknown" and "not looked at", which the text form tells apart.
  put("cpus_busy_elsewhere", plan_.cpus_busy ? number(*plan_.cpus_busy) : "null");
  put("cpu_quota", plan_.cpu_quota ? number(*plan_.cpu_quota) : "null");
  put("cpus", number(plan_.cpus));
  put("threads_allowed_by", text(plan_.threads_bound));
  put("spilled_mib", mib(plan_.spill_bytes));
  put("spill_waves", number(plan_.spill_waves));
  put("total_seconds", fixed(seconds_since_start(), 6));
  return json + "}\n";
}

uint64_t peak_memory_bytes() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // The cast comes before the multiplication, so the product is computed in 64 bits: 2048 KiB
  // gives 2097152 bytes.
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts in KiB
}

}  // namespace pathclear
