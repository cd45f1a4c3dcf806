// The memory a run may take: under a cap on the address space, the cap less what the process
// has mapped already.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "address_sanitizer.h"
#include "engine/explain.h"
#include "engine/input.h"
#include "engine/memory_budget.h"
#include "engine/tree.h"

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

// The estimate grows with each count by at least the entries of the tables that hold that
// count's items at the same time, taken from the types the tables hold: an entry type that
// grows without the estimate following fails here. Two sizes in which that count is far the
// largest, apart by its step, so that the same stage holds the most in both and the fixed
// bytes and the other counts drop out.
TEST(RunNeeds, GrowsByTheEntriesOfTheTablesHeldAtOnce) {
  constexpr int64_t kBase = 1000;
  constexpr int64_t kStep = int64_t{1} << 20;
  const auto step = static_cast<size_t>(kStep);
  struct Case {
    const char* count;
    int64_t n, b, c;          // the smaller of the two sizes; the larger has one count
                              // kStep more
    bool explain;
    size_t least_per_item;    // bytes each further item holds at least at one stage
  };
  const Case cases[] = {
      // The filing by time holds the updates as read and as filed at once.
      {"updates", kBase, kStep, kBase, false, sizeof(Update) + sizeof(P)},
      // So it does the queries, and after the sweep the answers are kept beside them.
      {"queries", kBase, kBase, kStep, false, sizeof(Query) + sizeof(P)},
      // The layout holds the edges beside the node records.
      {"nodes", kStep, kBase, kBase, false, sizeof(Edge) + Tree::links_bytes()},
      // --explain keeps where each update stands beside the filing; a query outside the
      // sweep beside the filing, and why each query is "NO" beside the sweep.
      {"updates, explained", kBase, kStep, kBase, true,
       sizeof(Update) + sizeof(P) + sizeof(UpdateOrigin)},
      {"queries, explained", kBase, kBase, kStep, true,
       std::max(sizeof(Query) + sizeof(P) + Explainer::outside_bytes(),
                sizeof(P) + sizeof(uint8_t) + Explainer::blocked_bytes())},
  };
  for (const Case& k : cases) {
    for (const bool grows : {false, true}) {
      SCOPED_TRACE(std::string(k.count) + (grows ? ", tables grown as read" : ""));
      const auto more = [](int64_t count) { return count == kStep ? 2 * kStep : count; };
      const RunNeeds small = run_needs(k.n, k.b, k.c, k.explain, grows);
      const RunNeeds large = run_needs(more(k.n), more(k.b), more(k.c), k.explain, grows);
      EXPECT_GE(large.least - small.least, step * k.least_per_item);
      EXPECT_GE(large.most, large.least);
    }
  }
  // The sweep's own tables: each event filed, a chain step a position, an answer a query.
  const size_t base = sweep_table_bytes(kBase, kBase, kBase);
  EXPECT_GE(sweep_table_bytes(kBase, kStep + kBase, kBase) - base, step * sizeof(P));
  EXPECT_GE(sweep_table_bytes(kStep + kBase, kBase, kBase) - base, step * sizeof(ChainStep));
  EXPECT_GE(sweep_table_bytes(kBase, kBase, kStep + kBase) - base, step * sizeof(uint8_t));
}

}  // namespace
}  // namespace pathclear
