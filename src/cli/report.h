// What a run did, noted as it goes and told by --stats after the answers: counts of what
// was read and answered, the threads and wall time of each phase, and peak memory.
#ifndef PATHCLEAR_REPORT_H_
#define PATHCLEAR_REPORT_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_monitor.h"

namespace pathclear {

class ProgressLine;

// The report of one run, as its monitor. Each phase is begun and ended on one thread at a
// time; the threads of different phases may note theirs side by side.
class RunReport : public RunMonitor {
 public:
  // A report that also shows each phase on `progress` while it runs, when that is not null;
  // `progress` must then outlive the report's phases.
  // The run's total time counts from here.
  explicit RunReport(ProgressLine* progress = nullptr)
      : progress_(progress), started_(Clock::now()) {}

  // `phase` begins now. Requires it not to be running.
  void begin(Phase phase) override;

  // `phase` ends now, having run on `threads` threads (1 or more), those that did work in
  // it rather than those it was given; its wall time grows by the time since it began.
  // Requires it to be running.
  void end(Phase phase, size_t threads) override;
  void end(Phase phase) { end(phase, 1); }

  // The most threads `phase` ran on; 0 when it never ran.
  size_t threads_of(Phase phase) const;

  // Where the sweep adds up the times it has swept, for the progress line; null when no line
  // is drawn, and then the sweep counts nothing.
  std::atomic<int64_t>* times_swept() override;

  // Where a reader that does not move the input's offset adds up the bytes it has parsed,
  // for the progress line; null when no line is drawn.
  std::atomic<int64_t>* bytes_parsed() override;

  // Notes what the plan of the run chose, the last time for a plan made again.
  void note_plan(const PlanChoices& plan) override { plan_ = plan; }
  // What the plan chose, as note_plan() and note_threads_started() noted it.
  const PlanChoices& plan() const { return plan_; }
  // Notes how many threads the run started beside its own, when it has ended.
  void note_threads_started(size_t threads) override { plan_.threads_started = threads; }

  // Notes what the input held and its likely mistakes.
  void count_input(const InputCounts& counts, const InputWarnings& warnings) override;

  // The likely mistakes of the input, as count_input() noted them.
  const InputWarnings& warnings() const { return warnings_; }

  // The --stats text, newline included: the counts, one row per phase that ran with its
  // threads and wall time, the process's peak memory so far and the plan's choices.
  // Requires `answers` to be the run's answers (1 for YES) and count_input() to have been
  // called.
  // Ends with a "total" row, the wall time since the report was made.
  std::string statistics(const std::vector<uint8_t>& answers) const;

  // The same as one JSON object on a line of its own (--stats=json): the counts by name,
  // "phases" as an array of {name, threads, seconds} for the phases that ran, the plan's
  // choices and "total_seconds". Requires what statistics() does.
  std::string statistics_json(const std::vector<uint8_t>& answers) const;

 private:
  using Clock = std::chrono::steady_clock;

  // What is known of one phase.
  struct PhaseTally {
    bool running = false;             // between begin() and end()
    bool ran = false;                 // ended at least once
    size_t threads = 0;               // the most threads it ran on
    Clock::duration spent{};          // wall time of every time it ran
    Clock::time_point first_began{};  // when it first began
    Clock::time_point last_began{};   // when it last began
    Clock::time_point last_ended{};   // when it last ended
  };

  // One count of the input or the answers: its label and depth in the text, its key
  // in the JSON object, and its value.
  struct CountedRow {
    std::string label;
    std::string key;
    size_t depth;
    int64_t value;
  };
  // The counts both forms of the statistics show, in their order. Requires what
  // statistics() does.
  std::vector<CountedRow> counted_rows(const std::vector<uint8_t>& answers) const;

  // True when the layout ran while the events were read.
  bool layout_beside_reading() const;
  // Wall time since the report was made.
  double seconds_since_start() const;

  ProgressLine* progress_;                  // shows the running phases, or null
  std::array<PhaseTally, kPhases> phases_; // by Phase
  InputCounts counts_;                      // what the input held
  InputWarnings warnings_;                  // its likely mistakes
  PlanChoices plan_;                        // what the plan chose
  Clock::time_point started_;               // when the report was made
};

// The largest resident memory of this process so far, in bytes; 0 when it cannot be found.
uint64_t peak_memory_bytes();

}  // namespace pathclear

#endif  // PATHCLEAR_REPORT_H_
