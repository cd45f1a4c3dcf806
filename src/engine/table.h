// The run's large tables: mapped memory advised for huge pages, first written in parallel.
#ifndef PATHCLEAR_TABLE_H_
#define PATHCLEAR_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/common.h"
#include "engine/tasks.h"
#include "engine/thread_pool.h"

namespace pathclear {

// Areas of memory for tables, from kMapFrom bytes a mapping of their own, and smaller
// ones too on a thread of a pool.
//
// Why: the run's tables are few and large, and the sweep reads them at random. From the
// heap, a freed table leaves a hole that mostly stays resident, and a table gets ordinary
// pages, so that nearly every read at random also misses the address translation cache. A
// mapping goes back to the system when freed, and one of 2 MiB or more begins on a 2 MiB
// boundary and is advised to be backed by huge pages (advice only: a kernel without them
// turns it down and nothing changes). None of this touches the process's allocator: a
// program that links the library keeps its own settings. A thread of a pool takes nothing
// from the heap at all (see ThreadPool), and must give nothing back to it either: the C
// library gives a thread that frees heap memory an arena of its own too.
struct TableMemory {
  static constexpr size_t kMapFrom = size_t{64} << 10;   // smaller areas come from the heap
  static constexpr size_t kHugePage = size_t{2} << 20;   // the huge page of x86-64 and arm64

  // An area of at least `bytes` (> 0) bytes, aligned to `align` (a power of two, at most
  // kLeastPage) and for any table entry, its pages not yet written (so zero) when mapped,
  // advised for huge pages when `huge`. Mapped when `bytes` >= kMapFrom or when called on
  // a pool's thread, else from the heap. Throws std::bad_alloc when it cannot be had.
  static void* get(size_t bytes, bool huge, size_t align = 16);
  // Gives back an area that get(bytes, huge, align) returned: a mapping to the system, on
  // any thread; an area of the heap to the heap, which must not be done on a pool's
  // thread.
  static void put(void* area, size_t bytes, size_t align = 16) noexcept;
  // Whether get() took `area` from the heap: such areas never begin on a boundary of
  // kLeastPage bytes, mappings always do.
  static bool from_heap(const void* area) {
    return reinterpret_cast<uintptr_t>(area) % kLeastPage != 0;
  }
  static constexpr size_t kLeastPage = 4096;  // the smallest page of any system
};

// Constructs a table entry without writing it (see Table).
struct Unwritten {};

// The allocator of Table (kHuge) and List: TableMemory for every area, and entries made by
// resize(n) or Table(n) left unwritten, for whoever fills them to write first (see
// fill_table()).
template <class T, bool kHuge = true>
class TableAllocator {
 public:
  using value_type = T;

  TableAllocator() = default;
  template <class U>
  TableAllocator(const TableAllocator<U, kHuge>&) noexcept {}  // NOLINT: allocators convert
  template <class U>
  struct rebind {
    using other = TableAllocator<U, kHuge>;
  };

  T* allocate(size_t count) {
    if (count > max_size()) throw std::bad_alloc();
    return static_cast<T*>(
        TableMemory::get(std::max<size_t>(count * sizeof(T), 1), kHuge, alignof(T)));
  }
  void deallocate(T* area, size_t count) noexcept {
    TableMemory::put(area, std::max<size_t>(count * sizeof(T), 1), alignof(T));
  }
  static constexpr size_t max_size() noexcept { return SIZE_MAX / 2 / sizeof(T); }

  // Made with no value, an entry is default-initialized: for the tables' plain types, not
  // written at all.
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const TableAllocator&, const TableAllocator&) { return true; }
};

// A table of the run: a vector of plain entries whose memory comes from TableMemory.
// Unlike a std::vector, resize(n) and Table(n) leave the entries they add unwritten, as a
// buffer that a read fills or a table that fill_table() fills next; assign(n, value) and
// the other members behave as std::vector's.
template <class T>
using Table = std::vector<T, TableAllocator<T>>;

// A list of the run that grows as it goes (by push_back()), in mapped memory like a Table's
// but of ordinary pages: its capacity beyond what it holds is mostly never written, and
// takes no memory then, where a huge page would be taken whole by its first write. Made by
// the threads of a pass, such lists also stay out of the heap of each thread.
template <class T>
using List = std::vector<T, TableAllocator<T, false>>;

// Frees `table` as release() does, but on a pool's thread only when it is a mapping: a
// table the heap gave (small) is left for a release() on another thread, or for its
// destructor there (see TableMemory).
template <class T, bool kHuge>
void release_mapped(std::vector<T, TableAllocator<T, kHuge>>& table) {
  if (!TableMemory::from_heap(table.data()) || !ThreadPool::on_pool_thread()) release(table);
}

// A table holds the same as a std::vector when their entries are equal, in order.
template <class T>
bool operator==(const Table<T>& table, const std::vector<T>& vector) {
  return std::equal(table.begin(), table.end(), vector.begin(), vector.end());
}

// Makes `table` n copies of `value`, each written once. With threads > 1 a table of
// mapped memory is written by up to that many threads of `pool` (see run_tasks()) in
// parallel, each on its own span of whole 2 MiB pages: the system zeroes each page of a
// fresh mapping as it is first written, which for tables of millions of entries takes
// longer than filling them. Afterwards table.size() == n; the old entries are gone.
template <class T>
void fill_table(Table<T>& table, size_t n, const T& value, size_t threads,
                ThreadPool* pool = nullptr) {
  static_assert(std::is_trivially_copyable_v<T>);
  Table<T>().swap(table);  // the old area goes back before the new one is taken
  if (threads <= 1 || n * sizeof(T) < TableMemory::kMapFrom) {
    table.assign(n, value);
    return;
  }
  table.resize(n);  // unwritten
  constexpr uintptr_t kPage = TableMemory::kHugePage;
  const uintptr_t start = reinterpret_cast<uintptr_t>(table.data());
  const uintptr_t end = start + n * sizeof(T);
  const uintptr_t pages = (end + kPage - 1) / kPage - start / kPage;
  // A thread costs less to start than a page to zero, but not much less.
  const size_t workers = std::min<size_t>(threads, pages);
  // The first entry that begins at or after `address` (inside the table or at its end).
  const auto entry_at = [&](uintptr_t address) {
    return address <= start ? size_t{0}
                            : std::min<size_t>(n, (address - start + sizeof(T) - 1) / sizeof(T));
  };
  run_tasks(pool, workers, workers > 1, [&](size_t k) {
    const auto [first, last] = slice_bounds(pages, k, workers, start / kPage);
    std::fill(table.data() + entry_at(first * kPage), table.data() + entry_at(last * kPage),
              value);
  });
}

// Makes `table` n entries of all zero bytes, written only where they have to be: a fresh
// mapping reads as zeros already, and takes memory only for the pages later written, so a
// table some of which is never written takes only the memory of the rest. Afterwards
// table.size() == n; the old entries are gone.
template <class T>
void zero_table(Table<T>& table, size_t n) {
  static_assert(std::is_trivially_copyable_v<T>);
  Table<T>().swap(table);  // the old area goes back before the new one is taken
  table.resize(n);         // unwritten
  if (n > 0 && TableMemory::from_heap(table.data())) {
    std::memset(static_cast<void*>(table.data()), 0, n * sizeof(T));
  }
}

}  // namespace pathclear

#endif  // PATHCLEAR_TABLE_H_
