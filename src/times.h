// Sets of the sweep's times, and tables by time whose cost is that of the times they hold.
#ifndef PATHCLEAR_TIMES_H_
#define PATHCLEAR_TIMES_H_

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common.h"

namespace pathclear {

// Times 0 .. kTimeSlots - 1: the sweep's times with one before and one after them.
inline constexpr int32_t kTimeSlots = kLastTime + 2;

// A set of times in 0 .. kTimeSlots - 1, a bit each, empty when made. Its members come back
// in increasing order at a cost of a few steps each, whatever lies between them.
class TimeSet {
 public:
  TimeSet() : words_(kWords, 0), summary_(kSummaryWords, 0) {}

  // Adds time t (0 <= t < kTimeSlots); true when t was not a member yet.
  bool add(int32_t t) {
    assert(t >= 0 && t < kTimeSlots);
    const size_t w = idx(t) / 64;
    const uint64_t bit = uint64_t{1} << (idx(t) % 64);
    if ((words_[w] & bit) != 0) return false;
    words_[w] |= bit;
    summary_[w / 64] |= uint64_t{1} << (w % 64);
    return true;
  }

  // True when time t (0 <= t < kTimeSlots) is a member.
  bool contains(int32_t t) const {
    assert(t >= 0 && t < kTimeSlots);
    return ((words_[idx(t) / 64] >> (idx(t) % 64)) & 1) != 0;
  }

  // The smallest member at or after t (t >= 0); kTimeSlots when there is none.
  int32_t next(int32_t t) const;

  // Calls visit(t) for every member t in increasing order, skipping empty words at once.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (size_t s = 0; s < kSummaryWords; ++s) {
      for (uint64_t words = summary_[s]; words != 0; words &= words - 1) {
        const size_t w = s * 64 + static_cast<size_t>(__builtin_ctzll(words));
        for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
          visit(static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
        }
      }
    }
  }

 private:
  static constexpr size_t kWords = (static_cast<size_t>(kTimeSlots) + 63) / 64;  // of 64 times
  static constexpr size_t kSummaryWords = (kWords + 63) / 64;                    // of 64 words

  std::vector<uint64_t> words_;    // bit t % 64 of words_[t / 64] is set for a member t
  std::vector<uint64_t> summary_;  // bit w % 64 of summary_[w / 64] is set when words_[w]
                                   // has a member, so that next() skips empty words at once
};

// One cell per time in 0 .. kTimeSlots - 1, each 0 until a time is used. Cells are kept in
// pages of kPageCells times, made (all 0) when one of their times is first used: a table
// that a few times use costs a few small pages and no pass over the others. The used times
// come back in order from `used()`.
template <class Cell>
class TimeTable {
 public:
  // Times per page, a power of two.
  static constexpr size_t kPageCells = 1024;

  // Adds `amount` to the cell of time t (0 <= t < kTimeSlots); t is used from now on.
  void add(int32_t t, Cell amount) {
    std::unique_ptr<Cell[]>& page = pages_[idx(t) / kPageCells];
    if (!page) page.reset(new Cell[kPageCells]());
    Cell& cell = page[idx(t) % kPageCells];
    // A cell that holds a value belongs to a used time, so only a cell of 0 needs the set
    // looked at: far fewer looks where times come up again and again.
    if (cell == 0) used_.add(t);
    cell += amount;
  }

  // The cell of a time already used, without the check. Requires used().contains(t).
  Cell& used_cell(int32_t t) {
    assert(used_.contains(t));
    return pages_[idx(t) / kPageCells][idx(t) % kPageCells];
  }

  // The times whose cells have been used.
  const TimeSet& used() const { return used_; }

 private:
  static constexpr size_t kPages = (static_cast<size_t>(kTimeSlots) + kPageCells - 1) / kPageCells;

  TimeSet used_;                                       // times whose cells hold a value
  std::array<std::unique_ptr<Cell[]>, kPages> pages_;  // pages of cells, made when first used
};

}  // namespace pathclear

#endif  // PATHCLEAR_TIMES_H_
