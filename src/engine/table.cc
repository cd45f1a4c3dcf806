#include "engine/table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace pathclear {

namespace {

size_t system_page() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : size_t{4096};
}

// `bytes` rounded up to a whole number of `unit`s (a power of two).
size_t round_up(size_t bytes, size_t unit) { return (bytes + unit - 1) & ~(unit - 1); }

void* map(size_t bytes) {
  void* mapping =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  return mapping;
}

// The room before an area of the heap aligned to `align`: one or two of these, the last
// bytes holding where the heap's allocation begins.
size_t header_bytes(size_t align) { return std::max<size_t>(align, 16); }

// An area of the heap of `bytes` aligned to `align`, placed after its header so that it
// never begins on a page's boundary (see from_heap()).
void* heap_area(size_t bytes, size_t align) {
  const size_t header = header_bytes(align);
  auto* const raw =
      static_cast<char*>(::operator new(bytes + 2 * header, std::align_val_t{header}));
  char* area = raw + header;
  if (!TableMemory::from_heap(area)) area += header;
  std::memcpy(area - sizeof raw, &raw, sizeof raw);
  return area;
}

}  // namespace

void* TableMemory::get(size_t bytes, bool huge, size_t align) {
  if (bytes < kMapFrom && !ThreadPool::on_pool_thread()) return heap_area(bytes, align);
  const size_t length = round_up(bytes, system_page());
  if (length < kHugePage || !huge) return map(length);
  // Only the whole 2 MiB pages of a mapping can be huge ones: a huge page more is mapped,
  // and what lies before the first boundary and past `length` bytes from it is given back.
  auto* const raw = static_cast<char*>(map(length + kHugePage));
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  char* const mapping = raw + (round_up(at, kHugePage) - at);
  if (mapping > raw) ::munmap(raw, static_cast<size_t>(mapping - raw));
  char* const tail = mapping + length;
  char* const mapped_end = raw + length + kHugePage;
  if (mapped_end > tail) ::munmap(tail, static_cast<size_t>(mapped_end - tail));
  ::madvise(mapping, length, MADV_HUGEPAGE);
  return mapping;
}

void TableMemory::put(void* area, size_t bytes, size_t align) noexcept {
  if (from_heap(area)) {
    assert(!ThreadPool::on_pool_thread() && "a pool's thread gave an area back to the heap");
    char* raw = nullptr;
    std::memcpy(&raw, static_cast<char*>(area) - sizeof raw, sizeof raw);
    ::operator delete(raw, std::align_val_t{header_bytes(align)});
    return;
  }
  ::munmap(area, round_up(bytes, system_page()));
}

}  // namespace pathclear
