// pathclear_read_file: what pathclear::read_file() costs, with the updates' places kept or
// not.
//
//   pathclear_read_file FILE [places] [ROUNDS]
//
// Reads FILE ROUNDS times (3 when left out) with ReadOptions{.places} as asked, and prints
// the fastest round's seconds and the process's peak resident memory. Run once per way, each
// in a process of its own, so that each peak is its own.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "pathclear/pathclear.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4 || (argc >= 3 && std::strcmp(argv[2], "places") != 0 &&
                               std::strcmp(argv[2], "plain") != 0)) {
    std::fprintf(stderr, "usage: %s FILE [plain|places] [ROUNDS]\n", argv[0]);
    return 2;
  }
  const bool places = argc >= 3 && std::strcmp(argv[2], "places") == 0;
  const int rounds = argc == 4 ? std::atoi(argv[3]) : 3;
  if (rounds < 1) {
    std::fprintf(stderr, "%s: ROUNDS must be 1 or more\n", argv[0]);
    return 2;
  }
  double best = 0;
  size_t updates = 0;
  try {
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const pathclear::Problem problem =
          pathclear::read_file(argv[1], pathclear::ReadOptions{.places = places});
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (round == 0 || took.count() < best) best = took.count();
      updates = problem.updates().size() / pathclear::Problem::kUpdateFields;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %zu updates, %.3f s, peak %.1f MiB\n", places ? "places" : "plain", updates,
              best, static_cast<double>(usage.ru_maxrss) / 1024);
  return 0;
}
