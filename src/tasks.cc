#include "tasks.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>

namespace pathclear {

size_t available_memory() {
  std::FILE* const info = std::fopen("/proc/meminfo", "r");
  if (info == nullptr) return 0;
  size_t kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, info) != nullptr) {
    unsigned long long value = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
      kib = static_cast<size_t>(value);
      break;
    }
  }
  std::fclose(info);
  return kib * 1024;
}

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace pathclear
