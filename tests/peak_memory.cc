// peak_memory FILE PROGRAM [ARG...]: runs PROGRAM with the arguments and this process's
// descriptors, writes the most memory it held resident at once, in KiB, to FILE, and exits
// as it did (128 + the signal when a signal ended it).
//
// The tests start programs from a process that holds much memory, and a process started by
// posix_spawn reports that process's peak as its own (the kernel keeps the peak across exec).
// This small process forks a fresh child, whose peak is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_memory FILE PROGRAM [ARG...]\n");
    return 125;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("peak_memory: fork");
    return 125;
  }
  if (child == 0) {
    execv(argv[2], argv + 2);
    std::perror("peak_memory: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("peak_memory: wait4");
      return 125;
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) {
    std::perror("peak_memory: writing the peak");
    return 125;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
