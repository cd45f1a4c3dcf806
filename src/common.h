// Types and constants shared by the driver, the tree layout and the store.
#ifndef PATHCLEAR_COMMON_H_
#define PATHCLEAR_COMMON_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pathclear {

// The sweep visits exactly these times; events at other times are kept but never reached.
inline constexpr int32_t kFirstTime = 1;
inline constexpr int32_t kLastTime = 100000;

// True when an event at time t is reached by the sweep.
inline bool in_sweep(int32_t t) { return t >= kFirstTime && t <= kLastTime; }

// Frees the memory of a table that is no longer needed (clearing it would keep its capacity).
template <class T>
void release(std::vector<T>& table) {
  std::vector<T>().swap(table);
}

// An event as filed for the sweep: an update or a query between two nodes, each given by
// its position in the tree's layout.
struct P {
  int32_t fr;   // position of the first node
  int32_t to;   // position of the second node
  int32_t val;  // an update's raise value; a query's 1-based ordinal in the input
};

// Exit statuses of the program.
inline constexpr int kExitOk = 0;        // answers printed
inline constexpr int kExitRejected = 1;  // the input was rejected
inline constexpr int kExitCannotRun = 2; // usage, file, read, write or memory failure

// Why a run stops early: the message (without the "pathclear: " prefix) and the exit status.
class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }  // the exit status to end with

 private:
  int status_;
};

// The one way to stop a run: throws a Failure that the entry point turns into
// "pathclear: <message>" on standard error and the given exit status.
[[noreturn]] inline void fail(int status, const std::string& message) {
  throw Failure(status, message);
}

}  // namespace pathclear

#endif  // PATHCLEAR_COMMON_H_
