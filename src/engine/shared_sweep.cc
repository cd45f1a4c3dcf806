#include "engine/shared_sweep.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <cassert>
#include <exception>
#include <mutex>
#include <system_error>
#include <memory>

#include "engine/path.h"
#include "engine/store.h"
#include "engine/table.h"
#include "engine/tasks.h"

namespace pathclear {

namespace {

// The positions are cut into regions of 2^shift positions, the fewest shifts that keep
// them within `most_regions` (taken as 1 at least); how many regions that makes. The shares
// are cut from the regions: a share is a span of whole regions, and a chain belongs to the
// region of its head.
size_t region_count(int32_t size, size_t most_regions, int* shift) {
  const size_t most = std::max<size_t>(most_regions, 1);
  int s = 0;
  while ((idx(size - 1) >> s) + 1 > most) ++s;
  if (shift != nullptr) *shift = s;
  return (idx(size - 1) >> s) + 1;
}

// One range of positions of an event's path, as handed from the walk to a share.
struct Range {
  int32_t head;    // first position of the chain that holds the range
  int32_t lo;      // first position of the range
  int32_t hi;      // last position of the range
  int32_t value;   // an update's raise value; a query's time
  uint32_t query;  // 0 for an update; a query's ordinal
};

// The ranges each list is made with room for: enough that the room is a mapping.
constexpr size_t kFirstRanges = (TableMemory::kMapFrom + sizeof(Range) - 1) / sizeof(Range);

class SharedSweep {
 public:
  SharedSweep(const Tree& tree, std::span<const int32_t> heads, const Filed& s,
              const Filed& q, size_t queries, size_t threads, int32_t plain_chain,
              const SharedGates& gates, std::atomic<int64_t>* times_swept)
      : tree_(tree),
        s_(s),
        q_(q),
        store_(tree.size(), heads, plain_chain, std::max<size_t>(threads, 1), tree.pool()),
        ans_(queries, 0),
        workers_(std::max<size_t>(threads, 1)),
        slices_(2 * workers_),
        // At most one event per gates.nodes_per_batch_event nodes, which is worth the
        // steps' waits on one another, but no more than gates.most_batches batches of them.
        most_batch_(std::max<size_t>(
            {std::min(gates.most_batch,
                      std::max<size_t>(idx(tree.size()) /
                                           std::max<size_t>(gates.nodes_per_batch_event, 1),
                                       gates.least_batch)),
             (s.events.size() + q.events.size() + gates.most_batches - 1) /
                 std::max<size_t>(gates.most_batches, 1),
             1})),
        // The ranges of a batch take 20 bytes each: one range per two nodes keeps them to
        // about what the store takes, however many chains the paths cross.
        range_budget_(std::max<size_t>(idx(tree.size()) / 2, gates.least_range_budget)),
        // Each batch after the first may take twice the one before, as long as its ranges
        // are likely to stay in the budget.
        batch_(std::clamp<size_t>(gates.first_batch, 1, most_batch_)),
        look_ahead_(gates.look_ahead),
        events_(s.events.size() + q.events.size()),
        times_swept_(times_swept) {
    const size_t regions = region_count(tree.size(), gates.most_regions, &shift_);
    shares_ = std::min(2 * workers_, regions);
    share_of_region_.assign(regions, 0);
    ranges_in_region_.assign(regions, 1);  // until a batch has counted them
    cut_shares();
    ranges_.resize(slices_ * shares_);
    // Each list of ranges a mapping of its own from the start, made here: the threads of
    // the pool take nothing from the heap, and could not give back a block of it that
    // this thread took (see TableMemory). A mapping's pages take memory only once written.
    for (List<Range>& ranges : ranges_) ranges.reserve(kFirstRanges);
  }

  std::vector<uint8_t> run() {
    std::barrier step(static_cast<std::ptrdiff_t>(workers_),
                      [this]() noexcept { between_steps(); });
    // A thread that cannot be had, or no memory to start one: the others share its work, as
    // each step hands out slices and shares to whichever thread asks first.
    run_together(tree_.pool(), workers_, [this, &step] { work(step); },
                 [&step] { step.arrive_and_drop(); });
    if (failure_) std::rethrow_exception(failure_);
    stop_point(tree_.pool());  // the threads left the batches early when asked to stop
    if (times_swept_ != nullptr && told_ < kLastTime) {
      times_swept_->fetch_add(kLastTime - told_, std::memory_order_relaxed);
    }
    return std::move(ans_);
  }

 private:
  // Where the events of time t begin in the sweep's order.
  size_t time_begin(int32_t t) const { return s_.before(t) + q_.before(t); }

  // The time of the event at index g of the sweep's order (g < events_).
  int32_t time_of(size_t g) const {
    int32_t low = kFirstTime;       // time_begin(low) <= g
    int32_t high = kLastTime + 1;   // time_begin(high) > g
    while (high - low > 1) {
      const int32_t mid = low + (high - low) / 2;
      (time_begin(mid) <= g ? low : high) = mid;
    }
    return low;
  }

  size_t share_of(int32_t head) const {
    return share_of_region_[idx(head - 1) >> shift_];
  }

  // The thread body: both steps of every batch, until the last is done or a thread failed
  // or saw the run asked to stop. Every thread sees the same batch_begin_ and leave_ once a
  // step is over, so all leave together. (failed_ itself may be set by a thread already in
  // the next step while another has yet to look: that one would leave, and the first wait
  // at the barrier for it forever.)
  template <class Barrier>
  void work(Barrier& step) {
    while (batch_begin_ < events_ && !leave_) {
      attempt([&] {
        for (size_t k; (k = next_.fetch_add(1, std::memory_order_relaxed)) < slices_;) {
          if (stopping()) return;
          walk_slice(k);
        }
      });
      step.arrive_and_wait();
      if (leave_) return;
      attempt([&] {
        for (size_t c; (c = next_.fetch_add(1, std::memory_order_relaxed)) < shares_;) {
          if (stopping()) return;
          work_share(c);
        }
      });
      step.arrive_and_wait();
    }
  }

  // A stop point before a slice or a share: true, with failed_ set, when the run is asked to
  // stop (on the owner's thread, a RunStopped thrown into attempt() instead).
  bool stopping() {
    if (!stop_here(tree_.pool())) return false;
    failed_.store(true, std::memory_order_relaxed);
    return true;
  }

  // Runs `job`, keeping the first failure of any thread for run() to throw.
  template <class Job>
  void attempt(Job&& job) {
    try {
      job();
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  // Step 1 for slice k of the batch.
  void walk_slice(size_t k) {
    const size_t length = std::min(batch_, events_ - batch_begin_);
    const auto [g0, g1] = slice_bounds(length, k, slices_, batch_begin_);
    if (g0 >= g1) return;
    List<Range>* const out = &ranges_[k * shares_];
    for (BusyTimes at(s_, q_, time_of(g0), kLastTime); !at.done(); at.next()) {
      const size_t begin = at.before();
      if (begin >= g1) break;
      const auto [updates, raises] = at.updates();
      const auto [queries, asks] = at.queries();
      // This time's updates, then its queries, as far as they lie in g0..g1 - 1.
      size_t from = std::max(g0, begin);
      size_t to = std::min(g1, begin + raises);
      if (from < to) walk_updates(updates + (from - begin), to - from, out);
      from = std::max(g0, begin + raises);
      to = std::min(g1, begin + raises + asks);
      if (from < to) walk_queries(queries + (from - begin - raises), to - from, at.time(), out);
    }
  }

  void walk_updates(const P* updates, size_t count, List<Range>* out) {
    walk_all(
        tree_, count, [&](size_t i) { return std::pair{updates[i].fr, updates[i].to}; },
        [&](size_t i, int32_t lo, int32_t hi, int32_t head) {
          const int32_t val = updates[i].val;
          if (val <= 0) return false;  // raises nothing
          out[share_of(head)].push_back({head, lo, hi, val, 0});
          return true;
        },
        [](int32_t, int32_t, int32_t) {}, [](size_t, bool) {});
  }

  void walk_queries(const P* asked, size_t count, int32_t t, List<Range>* out) {
    walk_all(
        tree_, count, [&](size_t i) { return std::pair{asked[i].fr, asked[i].to}; },
        [&](size_t i, int32_t lo, int32_t hi, int32_t head) {
          // The store holds no update of a later time, so a mark it shows now stays.
          if (store_.reaches(head, lo, hi, t)) return false;
          out[share_of(head)].push_back({head, lo, hi, t, static_cast<uint32_t>(asked[i].val)});
          return true;
        },
        [&](int32_t lo, int32_t hi, int32_t head) { store_.prefetch(head, lo, hi); },
        [&](size_t i, bool whole) { ans_[idx(asked[i].val) - 1] = whole ? 1 : 0; });
  }

  // Step 2 for share c: its ranges from every slice, in the sweep's order.
  void work_share(size_t c) {
    for (size_t k = 0; k < slices_; ++k) {
      const List<Range>& ranges = ranges_[k * shares_ + c];
      const size_t count = ranges.size();
      for (size_t i = 0; i < std::min(count, look_ahead_); ++i) {
        store_.prefetch(ranges[i].head, ranges[i].lo, ranges[i].hi);
      }
      for (size_t i = 0; i < count; ++i) {
        if (i + look_ahead_ < count) {
          const Range& ahead = ranges[i + look_ahead_];
          store_.prefetch(ahead.head, ahead.lo, ahead.hi);
        }
        const Range& r = ranges[i];
        ++ranges_in_region_[idx(r.head - 1) >> shift_];
        if (r.query == 0) {
          store_.go(r.head, r.lo, r.hi, r.value);
          continue;
        }
        // Other shares may answer the same query at once; every one of them only ever
        // writes "NO".
        std::atomic_ref<uint8_t> answer(ans_[r.query - 1]);
        if (answer.load(std::memory_order_relaxed) != 0 &&
            store_.reaches(r.head, r.lo, r.hi, r.value)) {
          answer.store(0, std::memory_order_relaxed);
        }
      }
    }
  }

  // Run by one thread while the others wait, after each step.
  void between_steps() {
    next_.store(0, std::memory_order_relaxed);
    leave_ = failed_.load(std::memory_order_relaxed);
    walked_ = !walked_;
    if (walked_) return;
    // A batch is done. The next one is sized for the ranges an event has had in this one.
    size_t ranges_held = 0;
    for (List<Range>& ranges : ranges_) {
      ranges_held += ranges.size();
      ranges.clear();
    }
    cut_shares();
    batch_begin_ += batch_;
    const size_t fits = batch_ * range_budget_ / std::max<size_t>(ranges_held, 1);
    batch_ = std::clamp<size_t>(fits, 1, std::min(most_batch_, 2 * batch_));
    if (times_swept_ != nullptr) {
      const int32_t reached = batch_begin_ >= events_ ? kLastTime : time_of(batch_begin_) - 1;
      if (reached > told_) {
        times_swept_->fetch_add(reached - told_, std::memory_order_relaxed);
        told_ = reached;
      }
    }
  }

  // Cuts the regions into shares_ shares of about equal counts of ranges, each share a span of
  // regions, and starts the counts anew.
  void cut_shares() {
    uint64_t total = 0;
    for (const uint32_t count : ranges_in_region_) total += count;
    uint64_t before = 0;
    for (size_t r = 0; r < ranges_in_region_.size(); ++r) {
      // The share whose part of the total the middle of this region falls in.
      const uint64_t middle = 2 * before + ranges_in_region_[r];
      share_of_region_[r] = static_cast<uint16_t>(
          std::min<uint64_t>(middle * shares_ / (2 * total), shares_ - 1));
      before += ranges_in_region_[r];
      ranges_in_region_[r] = 1;
    }
  }

  const Tree& tree_;
  const Filed& s_;
  const Filed& q_;
  Store store_;                         // the marks, shared by every thread
  std::vector<uint8_t> ans_;            // per query ordinal - 1: 1 for "YES"
  size_t workers_;                      // threads asked for
  size_t slices_;                       // slices a batch is walked in
  size_t most_batch_;                   // events in a batch at most
  size_t range_budget_;                 // ranges a batch should hold at most
  size_t batch_;                        // events in the present batch
  size_t look_ahead_;                   // ranges looked ahead of when a share is worked
  size_t events_;                       // events in all
  size_t shares_ = 1;                   // shares the chains are cut into
  int shift_ = 0;                       // a region is 2^shift_ positions
  std::vector<uint16_t> share_of_region_;   // the share that owns each region
  std::vector<uint32_t> ranges_in_region_;  // ranges worked in each region this batch, plus 1
  std::vector<List<Range>> ranges_;  // per slice k and share c, at k * shares_ + c
  size_t batch_begin_ = 0;              // index of the batch's first event in sweep order
  bool walked_ = false;                 // the batch's first step is done and not its second
  std::atomic<size_t> next_{0};         // the next slice or share to hand out
  std::atomic<bool> failed_{false};     // some thread failed
  bool leave_ = false;                  // failed_ as the last step's end found it
  std::mutex failure_lock_;
  std::exception_ptr failure_;          // the first failure
  std::atomic<int64_t>* times_swept_;   // where the times swept are added, or null
  int32_t told_ = 0;                    // the last time added to times_swept_
};

}  // namespace

std::vector<uint8_t> sweep_shared(const Tree& tree, std::span<const int32_t> heads,
                                  const Filed& s, const Filed& q, size_t queries,
                                  size_t threads, int32_t plain_chain, const SharedGates& gates,
                                  std::atomic<int64_t>* times_swept) {
  return SharedSweep(tree, heads, s, q, queries, threads, plain_chain, gates, times_swept).run();
}

size_t shared_sweep_bytes(int32_t n, size_t events, size_t threads,
                          const SharedGates& gates) {
  const int32_t size = std::max(n, 1);
  const size_t workers = std::max<size_t>(threads, 1);
  // As the sweep cuts them: two slices and two shares per thread, at most one share a region.
  const size_t lists = 2 * workers * std::min(2 * workers, region_count(size, gates.most_regions, nullptr));
  const auto page = static_cast<size_t>(std::max<long>(::sysconf(_SC_PAGESIZE), 1));
  const size_t reserved = lists * ((kFirstRanges * sizeof(Range) + page - 1) / page * page);
  // A batch holds about the budget's ranges, up to twice that as batches grow, and the first
  // batch as many as its events have; no more than all the events have: a path crosses at
  // most two chains per level of the layout's light edges, 2 log2(n) + 2 in all.
  const size_t per_event = 2 * static_cast<size_t>(std::bit_width(idx(size))) + 2;
  const size_t budget = std::max<size_t>(idx(size) / 2, gates.least_range_budget);
  const size_t batch =
      std::min(std::max(2 * budget, gates.first_batch * per_event), events * per_event);
  return reserved + 2 * batch * sizeof(Range);
}

}  // namespace pathclear
