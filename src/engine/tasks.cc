/*
 * Counts CPUs in the calling thread's affinity mask.
 */
#include "engine/tasks.h"

#include <sched.h>

#include <algorithm>

namespace pathclear {

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Also fails where the kernel's mask outgrows cpu_set_t.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace pathclear
