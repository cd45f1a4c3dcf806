#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "cli.h"

// The program's tables are few and large, and the sweep reads them at random: with ordinary
// pages nearly every read also misses the address translation cache, and every page costs a
// fault when first written. So a large block is advised to the kernel as one to back with
// huge pages where it can. Only the program does this; the library leaves the allocator be.
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from this size on are mappings of their own (see main()).
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

[[maybe_unused]] void* allocate(std::size_t bytes) {  // unused under ThreadSanitizer
  if (bytes == 0) bytes = 1;
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  if (bytes >= kHugePage) {
    // The advice needs whole pages, so it covers the pages lying wholly inside the block.
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    // Advice only: a kernel without huge pages turns it down and nothing changes.
    if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
  return block;
}
}  // namespace

// ThreadSanitizer brings allocation functions of its own, which these would clash with.
#if !defined(PATHCLEAR_THREAD_SANITIZER)
void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace {
// The progress line of the run, for the handler of the signals that end the program.
pathclear::ProgressScreen progress_screen;

// Erases the progress line, then lets the signal end the program as it would have, so that
// its parent sees the signal as the cause.
extern "C" void erase_and_die(int signal) {
  pathclear::erase_progress_line(progress_screen);
  ::raise(signal);  // the handler was reset to the default on entry
}

// Erases the line on the signals that ask the program to end, unless they were ignored when
// it started, as a shell does for a job run in the background without job control.
void erase_progress_line_on_signals() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction was {};
    if (::sigaction(signal, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    struct sigaction handle {};
    handle.sa_handler = erase_and_die;
    sigemptyset(&handle.sa_mask);
    handle.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    ::sigaction(signal, &handle, nullptr);
  }
}
}  // namespace

int main(int argc, char** argv) {
  // glibc serves a large block from a mapping of its own, returned to the kernel when the
  // block is freed, but each such free raises the size from which it does so to that
  // block's size. The program frees tables of 4 to 16 MiB as it goes, so the later ones
  // would come from the heap, where freed space mostly stays resident and adds up. A fixed
  // threshold keeps every table of 1 MiB or more a mapping of its own. Smaller ones, those
  // of a tree of some 100,000 nodes, come from the heap, where a freed one is written again
  // without the faults of fresh pages (the buffers of the chunks a file is parsed in map
  // themselves; see chunked_input.h).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapFrom));
  // Each thread that allocates would otherwise get a heap of its own, reserving 64 MiB of
  // address space that is kept until the process ends: under a cap on address space, the
  // sweep's threads would leave too little for anything after them. The program's threads
  // allocate seldom, mostly large tables, so one heap costs them no waiting worth having.
  mallopt(M_ARENA_MAX, 1);
  if (!pathclear::hold_standard_descriptors()) {
    static constexpr char kMessage[] = "pathclear: cannot open /dev/null\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return 2;
  }
  erase_progress_line_on_signals();
  return pathclear::run(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                        pathclear::SizeGates{}, &progress_screen);
}
