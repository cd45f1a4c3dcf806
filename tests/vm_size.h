// The address space this process has mapped, as /proc/self/status tells it, for tests that
// cap it or watch it come back.
#ifndef PATHCLEAR_TESTS_VM_SIZE_H_
#define PATHCLEAR_TESTS_VM_SIZE_H_

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace pathclear::test {

// VmSize of /proc/self/status, in KiB; 0 when it cannot be read.
inline uint64_t vm_size_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10);
  }
  return 0;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_VM_SIZE_H_
