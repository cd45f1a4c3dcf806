#include "engine/time_parts.h"

#include <cassert>

namespace pathclear {

std::vector<int32_t> even_parts(const Filed& s, const Filed& q, size_t wanted,
                                size_t update_work) {
  assert(wanted >= 1);
  // The work of the times first..last; it only grows with last.
  const auto work = [&](int32_t first, int32_t last) {
    return update_work * s.between(first, last) + q.between(first, last);
  };
  const size_t total = work(kFirstTime, kLastTime);
  std::vector<int32_t> firsts = {kFirstTime};
  for (size_t k = 1; k < wanted; ++k) {
    const size_t before = total * k / wanted;  // the work the first k parts take
    if (work(kFirstTime, firsts.back() - 1) >= before) continue;
    // The least time a at which the work before a comes to `before` or more.
    int32_t low = firsts.back();   // the work before it is less
    int32_t high = kLastTime + 1;  // the work before it is enough
    while (high - low > 1) {
      const int32_t mid = low + (high - low) / 2;
      (work(kFirstTime, mid - 1) >= before ? high : low) = mid;
    }
    // The cut before high - 1 when that comes nearer `before`: a busy time then goes to the
    // next part rather than the one it would make too large.
    if (high - 1 > firsts.back() &&
        before - work(kFirstTime, high - 2) < work(kFirstTime, high - 1) - before) {
      --high;
    }
    // A part with no events would only cost a store.
    if (high > kLastTime || work(high, kLastTime) == 0) break;
    firsts.push_back(high);
  }
  return firsts;
}

}  // namespace pathclear
