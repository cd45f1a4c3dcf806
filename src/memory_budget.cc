#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "thread_pool.h"

namespace pathclear {

namespace {

constexpr size_t kMiB = size_t{1} << 20;
// Buffers of fixed size whatever the input: the reader's block, the output's buffer, and
// the program's own code and data.
constexpr size_t kFixedBytes = 4 * kMiB;
// The address space glibc reserves for the heap of each thread that allocates.
constexpr size_t kThreadHeapReserve = 64 * kMiB;

// The first number in `path`, or nothing when it cannot be read (or says "max").
bool read_number(const char* path, uint64_t& number) {
  std::ifstream in(path);
  return static_cast<bool>(in >> number);
}

// The address space the process has mapped, in bytes.
uint64_t mapped_bytes() {
  uint64_t pages = 0;
  if (!read_number("/proc/self/statm", pages)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages * static_cast<uint64_t>(page > 0 ? page : 4096);
}

// The cgroup (v2) the process is in, as a directory under /sys/fs/cgroup; empty if none.
std::string cgroup_directory() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
  }
  return "";
}

// MemAvailable of /proc/meminfo, in bytes; 0 when not found.
uint64_t available_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

void take_tighter(MemoryRoom& room, uint64_t bytes, MemoryRoom::Kind kind) {
  if (bytes < room.bytes) {
    room.bytes = static_cast<size_t>(bytes);
    room.kind = kind;
  }
}

}  // namespace

const char* MemoryRoom::name() const {
  switch (kind) {
    case Kind::kNone:
      return "no limit";
    case Kind::kAddressSpace:
      return "the address-space limit";
    case Kind::kCgroup:
      return "the cgroup's memory limit";
    case Kind::kAvailable:
      return "the available memory";
  }
  return "?";
}

MemoryRoom memory_room() {
  MemoryRoom room;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t mapped = mapped_bytes();
    take_tighter(room, limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0,
                 MemoryRoom::Kind::kAddressSpace);
  }
  const std::string cgroup = cgroup_directory();
  uint64_t most = 0;
  uint64_t held = 0;
  if (!cgroup.empty() && read_number((cgroup + "/memory.max").c_str(), most) &&
      read_number((cgroup + "/memory.current").c_str(), held)) {
    take_tighter(room, most > held ? most - held : 0, MemoryRoom::Kind::kCgroup);
  }
  if (const uint64_t available = available_bytes(); available > 0) {
    take_tighter(room, available, MemoryRoom::Kind::kAvailable);
  }
  return room;
}

size_t least_run_bytes(int64_t n, int64_t b, int64_t c, bool explain) {
  const auto nodes = static_cast<size_t>(std::max<int64_t>(n, 1));
  const auto updates = static_cast<size_t>(std::max<int64_t>(b, 0));
  const auto queries = static_cast<size_t>(std::max<int64_t>(c, 0));
  // The layout: the edges, a record per node, and six tables of a 32-bit entry per node.
  const size_t layout = 8 * nodes + 8 * nodes + 6 * 4 * nodes;
  // Sorting by time: the events as read and those sorted so far (the updates are let go once
  // sorted), and the positions and chain steps of the nodes.
  const size_t sorting = std::max(16 * updates + 12 * queries, 24 * queries) + 12 * nodes;
  // The sweep: the queries sorted, the chain steps, the marks, and the answers.
  const size_t sweep = 12 * queries + 8 * nodes + 8 * nodes + queries;
  // --explain: where each update came from, the node at each position, and per query what
  // blocks it.
  const size_t explaining = explain ? 24 * updates + 4 * nodes + 12 * queries : 0;
  return kFixedBytes + std::max({layout, sorting, sweep}) + explaining;
}

size_t thread_bytes(const MemoryRoom& room, size_t chunk_bytes) {
  return ThreadPool::kStackBytes + 2 * chunk_bytes + kMiB +
         (room.kind == MemoryRoom::Kind::kAddressSpace ? kThreadHeapReserve : 0);
}

std::string mebibytes(size_t bytes) {
  std::ostringstream out;
  out << (bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0)) << " MiB";
  return out.str();
}

}  // namespace pathclear
