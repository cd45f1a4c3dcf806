#include "times.h"

#include <bit>

namespace pathclear {

int32_t TimeSet::next(int32_t t) const {
  assert(t >= 0);
  if (t >= kTimeSlots) return kTimeSlots;
  size_t w = idx(t) / 64;
  // The members of t's own word from t on; failing those, the first word after it that has
  // a member, found in the summary.
  uint64_t bits = words_[w] & (~uint64_t{0} << (idx(t) % 64));
  if (bits == 0) {
    if (++w == kWords) return kTimeSlots;
    size_t s = w / 64;
    uint64_t words = summary_[s] & (~uint64_t{0} << (w % 64));
    while (words == 0) {
      if (++s == kSummaryWords) return kTimeSlots;
      words = summary_[s];
    }
    w = s * 64 + static_cast<size_t>(std::countr_zero(words));
    bits = words_[w];
  }
  return static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

}  // namespace pathclear
