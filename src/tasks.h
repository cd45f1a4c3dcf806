// Running a few tasks side by side on threads of their own, and how many CPUs there are.
#ifndef PATHCLEAR_TASKS_H_
#define PATHCLEAR_TASKS_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace pathclear {

// CPUs this process may run on; 1 when that cannot be found out.
int available_cpus();

class Worker;  // a thread of the process's pool (tasks.cc)

// One job handed to a thread of a pool that the whole process shares. A thread that has done
// its job goes back to the pool and waits there for the next one, so that a thread is
// started once for the whole process rather than once a job: starting one costs far more
// than waking one.
class Handoff {
 public:
  // Hands `job`, which must not throw, to an idle thread of the pool, or to a new one when
  // none is idle. When no thread can be had, started() is false and the job is not run.
  explicit Handoff(std::function<void()> job);
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;
  // Waits for the job as wait() does.
  ~Handoff() { wait(); }

  // True when a thread took the job.
  bool started() const { return worker_ != nullptr; }

  // Returns once the job is done (at once when it was not started); its thread is then
  // back in the pool.
  void wait();

 private:
  Worker* worker_;  // the thread running the job, until wait() is done
};

// Runs task(0) .. task(count - 1) and returns once all are done: task(0) here, the others on
// threads of their own when `threaded` is set (one that cannot get a thread runs here after
// task(0)). A failure of any is thrown from here, the first in task order.
template <class Task>
void run_tasks(size_t count, bool threaded, Task&& task) {
  std::vector<std::exception_ptr> failures(count);
  const auto attempt = [&](size_t k) {
    try {
      task(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  // Declared after what the jobs use, so that leaving early still waits for every job first.
  std::vector<std::unique_ptr<Handoff>> helpers(count);
  for (size_t k = 1; k < count && threaded; ++k) {
    try {
      helpers[k] = std::make_unique<Handoff>([&attempt, k] { attempt(k); });
    } catch (...) {
      // No memory to hand the task over with: it runs here.
    }
  }
  attempt(0);
  for (size_t k = 1; k < count; ++k) {
    if (helpers[k] && helpers[k]->started()) {
      helpers[k]->wait();
    } else {
      attempt(k);
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace pathclear

#endif  // PATHCLEAR_TASKS_H_
