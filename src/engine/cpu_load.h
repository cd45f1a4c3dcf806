// What the process gets of the machine's CPUs: its cgroup's quota of CPU time, and how many
// CPUs other work keeps busy. What a run looks at before it chooses its own thread count.
#ifndef PATHCLEAR_CPU_LOAD_H_
#define PATHCLEAR_CPU_LOAD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pathclear {

// The CPUs other work keeps busy now: the threads of the whole system that are runnable at
// this instant (/proc/loadavg's count, the same as /proc/stat's procs_running) but the
// caller's own. The load averages are not taken into account: work that began a moment ago
// holds its CPUs as firmly as work that has run for minutes, and work that has just ended
// holds none, however high it left the averages. nullopt when the file cannot be read or
// makes no sense. The caller must be the only runnable thread of its process, as a run is
// before it starts its pool. Costs one read of a short file.
std::optional<size_t> cpus_busy_elsewhere();

// The same from the text of /proc/loadavg ("0.52 0.38 0.31 3/412 9876": the averages of
// one, five and fifteen minutes, then runnable / all threads and the last process id).
std::optional<size_t> cpus_busy_elsewhere(std::string_view loadavg);

// The CPUs' worth of time the process's cgroup may use, rounded up, the least of its own
// cgroup's quota and those of the cgroups above it: cgroup v2's cpu.max, or v1's
// cpu.cfs_quota_us over cpu.cfs_period_us. nullopt when none sets a quota. Threads beyond
// it wait their turn for CPU time as they would on a busy machine. Costs a few reads of
// short files.
std::optional<size_t> cpu_quota();

// The same for a process whose /proc/self/cgroup reads `own_cgroups` ("id:controllers:path"
// lines), with the cgroup hierarchies mounted under `mount_root` (/sys/fs/cgroup).
std::optional<size_t> cpu_quota(std::string_view own_cgroups, const std::string& mount_root);

// The CPUs' worth of a quota of `quota` microseconds of CPU time every `period`: the
// quotient rounded up, 1 at least; nullopt for no quota (v1 writes -1, v2 "max") or a period
// that is no positive number.
std::optional<size_t> cpus_of_quota(int64_t quota, int64_t period);

// The quota of the text of a cgroup v2 cpu.max file ("150000 100000", or "max 100000").
std::optional<size_t> cpus_of_cpu_max(std::string_view text);

}  // namespace pathclear

#endif  // PATHCLEAR_CPU_LOAD_H_
