#include "engine/memory_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/explain.h"
#include "engine/input.h"
#include "engine/reader.h"
#include "engine/store.h"
#include "engine/system_files.h"
#include "engine/thread_pool.h"
#include "engine/tree.h"

namespace pathclear {

namespace {

constexpr size_t kMiB = size_t{1} << 20;
// Buffers of fixed size whatever the input: the reader's block, the output's buffer, and
// the program's own code and data.
constexpr size_t kFixedBytes = 4 * kMiB;
// What the estimate of the most leaves out: the tables of every time that filing by time
// counts in (400 KB each), the huge page more that a large table is mapped with for a
// moment to begin on a huge page's boundary, and smaller tables.
constexpr size_t kSlackBytes = 4 * kMiB;

// The bytes of one entry of each large table, from the types the tables hold, so that the
// estimate follows them when they change.
constexpr size_t kUpdateRead = sizeof(Update);   // an update as read
constexpr size_t kQueryRead = sizeof(Query);     // a query as read
constexpr size_t kFiled = sizeof(P);             // an event filed by time
constexpr size_t kEdge = sizeof(Edge);           // an edge as read
constexpr size_t kEdgePlace = sizeof(Location);  // where a pipe's edge was read
constexpr size_t kLinks = Tree::links_bytes();  // a node's links while it is rooted
constexpr size_t kNodeEntry = sizeof(int32_t);   // an entry of the layout's tables per node
constexpr size_t kStep = sizeof(ChainStep);      // a position's chain step
constexpr size_t kPlaced = kNodeEntry + kStep;   // a node's position and its chain step
constexpr size_t kMarks = 2 * sizeof(int32_t);   // a store's two cells a position
constexpr size_t kAnswer = sizeof(uint8_t);      // a query's answer
constexpr size_t kOrigin = sizeof(UpdateOrigin);  // where an update stands, for --explain
constexpr size_t kBlocked = Explainer::blocked_bytes();  // why a query is "NO"
constexpr size_t kOutside = Explainer::outside_bytes();  // a query outside the sweep
// The trees of a store's long chains: a fan of kFan positions on the bottom level, and at
// most as much again for the levels above and the fans rounded up, on chains longer than
// the plain chains of the default gates.
constexpr size_t kLongChainTree = 2 * Store::fan_bytes() / Store::kFan;

// The start of a file of /proc, its first 64 KiB at most.
std::string read_proc(const char* path) { return read_start(path, size_t{64} << 10); }

// The number at the start of `text` (after spaces), or nothing (as for "max").
bool number_at(const std::string& text, size_t at, uint64_t& number) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    number = number * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  return true;
}

bool read_number(const char* path, uint64_t& number) {
  return number_at(read_proc(path), 0, number);
}

// The address space the process has mapped, in bytes.
uint64_t mapped_bytes() {
  uint64_t pages = 0;
  if (!read_number("/proc/self/statm", pages)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages * static_cast<uint64_t>(page > 0 ? page : 4096);
}

// The memory limit of the process's cgroup and what the cgroup holds, from cgroup v2's
// memory.max and memory.current or v1's memory.limit_in_bytes and memory.usage_in_bytes;
// false when there is no limit (v1 says "no limit" with a number near 2^63).
bool cgroup_limit(uint64_t& most, uint64_t& held) {
  for (const CgroupDirectory& cgroup :
       cgroup_directories(read_proc("/proc/self/cgroup"), "memory", "/sys/fs/cgroup")) {
    const bool v2 = cgroup.v2;
    const std::string directory = cgroup.mount + cgroup.path;
    const std::string limit = directory + (v2 ? "/memory.max" : "/memory.limit_in_bytes");
    const std::string usage = directory + (v2 ? "/memory.current" : "/memory.usage_in_bytes");
    if (read_number(limit.c_str(), most) && read_number(usage.c_str(), held) &&
        most < (uint64_t{1} << 62)) {
      return true;
    }
  }
  return false;
}

// MemAvailable of /proc/meminfo, in bytes; 0 when not found.
uint64_t available_bytes() {
  const std::string text = read_proc("/proc/meminfo");
  const std::string key = "MemAvailable:";
  const size_t at = text.find(key);
  uint64_t kib = 0;
  return at != std::string::npos && number_at(text, at + key.size(), kib) ? kib * 1024 : 0;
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
  uint64_t most = 0;
  uint64_t held = 0;
  if (cgroup_limit(most, held)) {
    take_tighter(room, most > held ? most - held : 0, MemoryRoom::Kind::kCgroup);
  }
  if (const uint64_t available = available_bytes(); available > 0) {
    take_tighter(room, available, MemoryRoom::Kind::kAvailable);
  }
  return room;
}

RunNeeds run_needs(int64_t n, int64_t b, int64_t c, bool explain, bool grows) {
  const auto nodes = static_cast<size_t>(std::max<int64_t>(n, 1));
  const auto updates = static_cast<size_t>(std::max<int64_t>(b, 0));
  const auto queries = static_cast<size_t>(std::max<int64_t>(c, 0));
  // The events as read.
  const size_t events = kUpdateRead * updates + kQueryRead * queries;
  // The layout: the edges, the links of every node, and six tables of a 32-bit entry per node.
  const size_t layout = kEdge * nodes + kLinks * nodes + 6 * kNodeEntry * nodes;
  // Reading the events after the layout, which keeps the positions and the chain steps.
  const size_t reading = kPlaced * nodes + events;
  // Filing by time: the updates, as read and filed, beside the queries as read; then,
  // the updates let go, the updates and the queries filed beside the queries as read.
  const size_t filing =
      kPlaced * nodes + std::max((kUpdateRead + kFiled) * updates + kQueryRead * queries,
                                 kFiled * updates + (kQueryRead + kFiled) * queries);
  // The sweep: the events filed, the chain steps, the answers, and the marks.
  const size_t sweep =
      sweep_table_bytes(n, static_cast<int64_t>(updates + queries), c) + kMarks * nodes;
  // --explain: where each update came from, from the reading on; once the events are
  // read, the node at each position, the queries outside the sweep, and for a moment the
  // place each origin moves to; from the sweep on, per query what blocks it.
  const size_t origins = explain ? kOrigin * updates : 0;
  const size_t kept = explain ? origins + kNodeEntry * nodes + kOutside * queries : 0;
  const size_t moving = explain ? kNodeEntry * updates : 0;
  const size_t blocked = explain ? origins + kNodeEntry * nodes + kBlocked * queries : 0;
  RunNeeds needs;
  needs.least = kFixedBytes + std::max({layout, reading + kept + moving, filing + kept,
                                        sweep + blocked});
  // Tables grown as they are read hold up to twice their entries, and up to three times
  // while they grow; a pipe's edges have their places kept beside them until the layout is
  // done. The trees of a store's long chains take at most kLongChainTree bytes a position more.
  const size_t grown = grows ? 2 * events : 0;
  const size_t most_layout = layout + (grows ? kEdge * nodes + 2 * kEdgePlace * nodes : 0);
  const size_t most_reading = reading + (grows ? 2 * events : 0);
  const size_t most_filing = filing + grown / 2;
  const size_t most_sweep = sweep + kLongChainTree * nodes;
  needs.most = kSlackBytes + kFixedBytes +
               std::max({most_layout, most_reading + kept + moving, most_filing + kept,
                         most_sweep + blocked});
  // Beside the layout, the events as read (three times over while they grow); beside each
  // other, the filings hold both tables as read and both filed.
  const size_t filings_beside = (kUpdateRead + kFiled) * updates +
                                (kQueryRead + kFiled) * queries + grown / 2 + kPlaced * nodes;
  needs.beside = std::max(events * (grows ? 3 : 1),
                          filings_beside > most_filing ? filings_beside - most_filing : 0);
  return needs;
}

size_t sweep_table_bytes(int64_t n, int64_t sorted, int64_t c) {
  const auto nodes = static_cast<size_t>(std::max<int64_t>(n, 1));
  return kFiled * static_cast<size_t>(std::max<int64_t>(sorted, 0)) + kStep * nodes +
         kAnswer * static_cast<size_t>(std::max<int64_t>(c, 0));
}

size_t thread_bytes(size_t chunk_bytes) {
  return ThreadPool::thread_bytes() + 2 * chunk_bytes + kMiB;
}

std::string mebibytes(size_t bytes) {
  return std::to_string(bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0)) + " MiB";
}

}  // namespace pathclear
