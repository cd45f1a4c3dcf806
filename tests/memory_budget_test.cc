// The memory a run may take: under a cap on the address space, the cap less what the process
// has mapped already.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "address_sanitizer.h"
#include "engine/memory_budget.h"

namespace pathclear {
namespace {

// VmSize of /proc/self/status, in bytes.
uint64_t vm_size_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) {
      return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// What memory_room() finds in a child process capped at what it has mapped plus `above`
// bytes: its room, and whether it is the address-space limit.
struct Found {
  uint64_t bytes = 0;
  bool address_space = false;
};
Found room_in_child(uint64_t above) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = vm_size_bytes() + above;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) _exit(1);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(1);
    const MemoryRoom room = memory_room();
    const Found found{room.bytes, room.kind == MemoryRoom::Kind::kAddressSpace};
    _exit(::write(ends[1], &found, sizeof found) == sizeof found ? 0 : 1);
  }
  ::close(ends[1]);
  Found found;
  const bool read_all = child > 0 && ::read(ends[0], &found, sizeof found) == sizeof found;
  ::close(ends[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  EXPECT_TRUE(read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return found;
}

// Capped at 256 MiB above what it has mapped, a process has 256 MiB of room, bound by the
// address-space limit, not the whole cap: what it has mapped counts against the cap. (The
// room is taken a few pages of the heap later than the mapped size.)
TEST(MemoryRoom, AddressSpaceCapLessWhatIsMapped) {
  if (test::kAddressSanitizer || test::kThreadSanitizer) {
    GTEST_SKIP() << "the sanitizer maps its own";
  }
  constexpr uint64_t kAbove = uint64_t{256} << 20;
  const Found capped = room_in_child(kAbove);
  EXPECT_TRUE(capped.address_space);
  EXPECT_LE(capped.bytes, kAbove);
  EXPECT_GE(capped.bytes, kAbove - (uint64_t{1} << 20));
}

}  // namespace
}  // namespace pathclear
