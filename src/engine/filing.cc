/*
 * Turns node ids into positions and files updates and queries through one helper, so that both
 * reach the sweep in the same layout.
 */
#include "engine/filing.h"

namespace pathclear {

namespace {

// Events filed by time as the sweep reads them.
template <class Event, class ToP>
Filed filed_by_time(std::span<const Event> events, ToP to_p, size_t slices,
                    ThreadPool* pool) {
  Filed filed;
  filed.events = file_by_time<P>(events, to_p, filed.times, filed.start, slices, pool);
  return filed;
}

}  // namespace

Filed file_updates(std::span<const Update> updates, std::span<const int32_t> position,
                   size_t slices, ThreadPool* pool) {
  // Slices may call this on several threads at once, so it only reads what it captures.
  return filed_by_time(updates, [&](const Update& u, size_t) {
    return P{position[idx(u.p.fr)], position[idx(u.p.to)], u.p.val};
  }, slices, pool);
}

Filed file_queries(std::span<const Query> queries, std::span<const int32_t> position,
                   size_t slices, ThreadPool* pool) {
  return filed_by_time(queries, [&](const Query& e, size_t i) {
    // i counts left-out events too: with queries[0] outside the sweep's times, queries[1] still
    // gets 2.
    return P{position[idx(e.fr)], position[idx(e.to)], static_cast<int32_t>(i + 1)};
  }, slices, pool);
}

}  // namespace pathclear
