// Why a run stops early: the kind of fault, where in the input it lies, and its message.
#ifndef PATHCLEAR_FAULT_H_
#define PATHCLEAR_FAULT_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pathclear {

// What went wrong, as a caller tells the faults apart: the program by its exit status, the
// library by pathclear::Error's kind.
enum class FaultKind : uint8_t {
  kInput,        // the input is not a problem the program takes: it is rejected
  kUsage,        // the command line or the call asks for what cannot be done
  kCannotRead,   // the input could not be opened or read
  kCannotWrite,  // the answers or the statistics could not be written
  kOutOfMemory,  // the memory ran short
};

// Where in a text input a fault lies, both counted from 1; 0 and 0 for no place.
struct FaultPlace {
  int64_t line = 0;    // the line, counting line feeds
  int64_t column = 0;  // the byte within that line
};

// A run stopped early. what() is the message without the "pathclear: " in front; for a
// fault at a place of a file it begins "FILE:LINE:COLUMN: ", and place() holds the same
// line and column as numbers.
class Failure : public std::runtime_error {
 public:
  Failure(FaultKind kind, const std::string& message, FaultPlace place = {},
          int error_number = 0)
      : std::runtime_error(message), kind_(kind), place_(place), error_number_(error_number) {}
  FaultKind kind() const noexcept { return kind_; }
  const FaultPlace& place() const noexcept { return place_; }
  // The errno of a failure to read (kCannotRead), 0 when there is none.
  int error_number() const noexcept { return error_number_; }

 private:
  FaultKind kind_;
  FaultPlace place_;
  int error_number_;
};

// The one way to stop a run: throws a Failure of `kind`, with `message` and `place`.
[[noreturn]] inline void fail(FaultKind kind, const std::string& message,
                              FaultPlace place = {}) {
  throw Failure(kind, message, place);
}

// Stops a run that could not read its input: throws a Failure of kind kCannotRead with
// `message` and the errno `error_number` behind it.
[[noreturn]] inline void fail_to_read(const std::string& message, int error_number) {
  throw Failure(FaultKind::kCannotRead, message, {}, error_number);
}

}  // namespace pathclear

#endif  // PATHCLEAR_FAULT_H_
