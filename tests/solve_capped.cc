// solve_capped SHAPE NODES EVENTS THREADS EXPLAIN CAP_KIB: solves a problem through the
// library's interface in a process of its own, and tells how it went and what address space
// the process held before and after.
//
// SHAPE is "random" (each node hangs from an earlier one drawn at random) or "path"; the
// problem has EVENTS updates and as many queries, drawn with a fixed seed. EXPLAIN is 0 or 1
// (Options::explain). CAP_KIB, when not 0, caps the process's address space (RLIMIT_AS) at
// that many KiB once the problem is made, as `ulimit -v` would. Writes to standard output
//   vmsize BEFORE AFTER      (KiB, /proc/self/status's VmSize before and after the solve)
//   answers YES HASH         (when solved: the count of "YES" and a hash of all answers)
//   error MESSAGE            (when the library threw pathclear::Error)
// and exits 0 when solved, 3 on an Error, 125 on a usage fault.
//
// A process of its own, started fresh: the C library gives every thread that takes heap
// memory an arena of 64 MiB of address space and keeps them for later threads, so that only
// in a new process does a thread of the library that took heap memory show in VmSize.
#include <pathclear/pathclear.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vm_size.h"

namespace {

// The next number of a fixed sequence, from lo to hi.
int32_t draw(uint64_t& state, int64_t lo, int64_t hi) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<int32_t>(lo + static_cast<int64_t>((state >> 33) % uint64_t(hi - lo + 1)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: solve_capped SHAPE NODES EVENTS THREADS EXPLAIN CAP_KIB\n");
    return 125;
  }
  const bool path = std::strcmp(argv[1], "path") == 0;
  const int32_t n = std::atoi(argv[2]);
  const int32_t events = std::atoi(argv[3]);
  pathclear::Options options;
  options.threads = std::atoi(argv[4]);
  options.explain = std::atoi(argv[5]) != 0;
  const long cap = std::atol(argv[6]);
  if (n < 2 || events < 0) return 125;
  uint64_t state = 12345;
  std::vector<int32_t> edges;
  for (int32_t v = 2; v <= n; ++v) {
    edges.push_back(path ? v - 1 : draw(state, 1, v - 1));
    edges.push_back(v);
  }
  std::vector<int32_t> updates;
  std::vector<int32_t> queries;
  for (int32_t i = 0; i < events; ++i) {
    const int32_t t = draw(state, 1, 100000);
    updates.insert(updates.end(),
                   {t, t + draw(state, 0, 50), draw(state, 1, n), draw(state, 1, n)});
    queries.insert(queries.end(), {draw(state, 1, 100000), draw(state, 1, n), draw(state, 1, n)});
  }
  const pathclear::Problem problem = pathclear::Problem::view(n, edges, updates, queries);
  if (cap > 0) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(cap) * 1024;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 125;
  }
  const auto before = static_cast<long>(pathclear::test::vm_size_kib());
  int status = 0;
  std::string said;
  try {
    const pathclear::Result result = pathclear::solve(problem, options);
    uint64_t hash = 1469598103934665603ULL;
    size_t yes = 0;
    for (const uint8_t answer : result.answers) {
      hash = (hash ^ answer) * 1099511628211ULL;
      yes += answer;
    }
    said = "answers " + std::to_string(yes) + " " + std::to_string(hash) + "\n";
  } catch (const pathclear::Error& error) {
    said = std::string("error ") + error.what() + "\n";
    status = 3;
  }
  const auto after = static_cast<long>(pathclear::test::vm_size_kib());
  std::printf("vmsize %ld %ld\n%s", before, after, said.c_str());
  return status;
}
