#include "engine/table.h"

#include <sys/mman.h>
#include <unistd.h>

namespace pathclear {

namespace {

size_t system_page() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : size_t{4096};
}

// `bytes` rounded up to a whole number of `unit`s (a power of two).
size_t round_up(size_t bytes, size_t unit) { return (bytes + unit - 1) & ~(unit - 1); }

void* map(size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

}  // namespace

void* TableMemory::get(size_t bytes, bool huge) {
  const size_t length = round_up(bytes, system_page());
  if (length < kHugePage || !huge) return map(length);
  // Only the whole 2 MiB pages of a block can be huge ones: a huge page more is mapped, and
  // what lies before the first boundary and after the block is given back.
  auto* const raw = static_cast<char*>(map(length + kHugePage));
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  char* const block = raw + (round_up(at, kHugePage) - at);
  if (block > raw) ::munmap(raw, static_cast<size_t>(block - raw));
  char* const tail = block + length;
  char* const mapped_end = raw + length + kHugePage;
  if (mapped_end > tail) ::munmap(tail, static_cast<size_t>(mapped_end - tail));
  ::madvise(block, length, MADV_HUGEPAGE);
  return block;
}

void TableMemory::put(void* block, size_t bytes) noexcept {
  ::munmap(block, round_up(bytes, system_page()));
}

}  // namespace pathclear
