// The pipeline from an input to its answers: reading and checking, the tree layout, filing
// by time and the sweep, and how many threads each stage gets.
#ifndef PATHCLEAR_SOLVE_H_
#define PATHCLEAR_SOLVE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/table.h"
#include "engine/run_monitor.h"

namespace pathclear {

class RunObserver;

// Reads a whole input from the file descriptor `in_fd` (named `name` in messages, "-" for
// standard input) and returns one answer per query in input order: 1 for "YES", 0 for "NO".
// Reads in blocks until the last counted query; past it, only looks for more than white
// space (see Scanner::line_of_more_input).
// `threads` is the most threads the work is shared among, never more than the CPUs the
// process may run on (kEveryCpu: all of them, within the cgroup's quota); 0 lets solve()
// choose: every CPU for parsing a regular file past the
// gates' reading.chunked_from and for the sweep past plan.split_from, and two for the layout
// beside the reading of the events past plan.overlap_from. The answers depend neither on it
// nor on `gates`.
// The plan keeps to the memory the process may take (memory_budget.h), counting each
// thread before it starts: memory running short stops the run with a Failure of kind
// kOutOfMemory that says what the run needs and what the process's memory bound leaves,
// whatever `threads` is.
// When `monitor` is not null, it is told of every phase as it runs, with the threads that
// worked in it, and of the input's counts and likely mistakes; when it has a stop(), a
// stop requested there ends the run with RunStopped, its threads all joined and its tables
// all freed, within a slice of work of each phase.
// Throws Failure: of kind kInput when the input is malformed, kCannotRead on a read error.
// An `observer`, when not null, is shown what the stages do (observer.h); the Explainer of
// explain.h gathers there why each "NO" is "NO".
std::vector<uint8_t> solve(int in_fd, const std::string& name, int threads = 0,
                           const SizeGates& gates = SizeGates{}, RunMonitor* monitor = nullptr,
                           RunObserver* observer = nullptr);

// Solves a problem already in memory as solve() above solves the one it reads, with no
// reading: `header` gives its counts, `edges` its a - 1 edges over nodes 1..n, and
// `events()` makes its events, with nodes within 1..n and the updates that can never block
// a query left out as ProblemReader::events() leaves them; it runs beside the layout when
// there are threads to spare, as the reading of the events does. Takes `edges`, freed once
// the tree is rooted. Returns the answers, or nullopt, with `edges` given back as they
// were, when they do not form a tree (first_faulty_edge() names the edge); what events()
// throws is rethrown only when they do. `threads` and `gates` are as above; memory running
// short stops it with a Failure (kind kOutOfMemory) that says what the run needs and
// what the process's memory bound leaves. An `observer` that wants origins() must have them
// filled by events(), one per update it keeps. A `monitor` is told of the phases from the
// layout on, and its stop() ends the run as in solve(); events() runs on the calling
// thread, and may throw RunStopped itself.
std::optional<std::vector<uint8_t>> solve_in_memory(const Header& header,
                                                    Table<Edge>& edges,
                                                    const std::function<Events()>& events,
                                                    int threads,
                                                    const SizeGates& gates = SizeGates{},
                                                    RunObserver* observer = nullptr,
                                                    RunMonitor* monitor = nullptr);

}  // namespace pathclear

#endif  // PATHCLEAR_SOLVE_H_
