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
  // heads; it ran on `threads` threads, on stores whose chains of at most `plain_chain`
  // positions keep plain marks. `gates` are the sizes of the search that may follow.
  virtual void swept(const Tree& /*tree*/, std::span<const int32_t> /*heads*/,
                     const Filed& /*s*/, size_t /*threads*/, int32_t /*plain_chain*/,
                     const SearchGates& /*gates*/) {}
};

}  // namespace pathclear

#endif  // PATHCLEAR_OBSERVER_H_
