// How many of the machine's CPUs other work keeps busy: what a run looks at before it
// chooses its own thread count.
#ifndef PATHCLEAR_CPU_LOAD_H_
#define PATHCLEAR_CPU_LOAD_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace pathclear {

// The CPUs other work keeps busy now, as /proc/loadavg tells it: the threads that are
// runnable at this instant but the caller's own, and no more than the average of the last
// minute, rounded (see busy_of()). nullopt when the file cannot be read or makes no sense.
// The caller must be the only runnable thread of its process, as a run is before it starts
// its pool. Costs one read of a short file.
std::optional<size_t> cpus_busy_elsewhere();

// The same from the text of /proc/loadavg ("0.52 0.38 0.31 3/412 9876": the averages of
// one, five and fifteen minutes, then runnable / all threads and the last process id).
std::optional<size_t> cpus_busy_elsewhere(std::string_view loadavg);

// Busy CPUs from `runnable` threads at this instant, the caller's own among them, and the
// average over a minute: min(runnable - 1, minute_average rounded). A burst of work
// that has just begun does not raise the average much, and work that has just ended leaves
// the average high but nothing runnable: neither is taken as a lasting load. Nor are the
// caller's own runs just before, which leave the average high too.
size_t busy_of(size_t runnable, double minute_average);

}  // namespace pathclear

#endif  // PATHCLEAR_CPU_LOAD_H_
