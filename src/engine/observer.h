// What the stages of a run show an observer beside their answers: the places of the updates,
// the events and the layout, each time's answers on the sweep's store, and the end of the
// sweep. --explain is such an observer; a run without one has the no-op observer.
#ifndef PATHCLEAR_OBSERVER_H_
#define PATHCLEAR_OBSERVER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/common.h"
#include "engine/input.h"
#include "engine/sweep.h"
#include "engine/tree.h"

namespace pathclear {

class ThreadPool;

// The sizes of the search for the updates behind the marks, after the sweep.
struct SearchSizes {
  int32_t plain_run = SizeGates{}.plain_run;        // runs of at most this many positions
                                                    // keep plain marks
  int32_t scan_updates = SizeGates{}.scan_updates;  // a mark's value with at most this many
                                                    // updates has them tried one by one, one
                                                    // with more is worked out on a store
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // True when the observer needs what only the reader in order and the sweep with a watch
  // give: the places of the updates and each time's store. The plan takes it into account.
  virtual bool watches() const { return false; }

  // Where the reader in order is to put the origin of each update it keeps; null for none.
  virtual Table<UpdateOrigin>* origins() { return nullptr; }

  // The events as read, and `position`, the tree's layout, before they are sorted by time;
  // `threaded` lets it use two threads of `pool`.
  virtual void take_events(const Events& /*events*/, std::span<const int32_t> /*position*/,
                           bool /*threaded*/, ThreadPool* /*pool*/) {}

  // What the sweep calls after each time's answers; an empty watch for none.
  virtual AnswerWatch watch(const Tree& /*tree*/) { return {}; }

  // The sweep is over: `s` holds the updates as it had them sorted, `heads` the tree's chain
  // heads; it ran in `threads` parts. `sizes` are those of the work that may follow.
  virtual void swept(const Tree& /*tree*/, std::span<const int32_t> /*heads*/,
                     const Filed& /*s*/, size_t /*threads*/, const SearchSizes& /*sizes*/) {}
};

}  // namespace pathclear

#endif  // PATHCLEAR_OBSERVER_H_
