// Reading signed 32-bit integers from a file descriptor in large blocks, knowing where each
// token stands, and wording a fault at a token.
#ifndef PATHCLEAR_READER_H_
#define PATHCLEAR_READER_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "engine/common.h"
#include "engine/stop.h"
#include "engine/tokens.h"

namespace pathclear {

// The groups of integers the input is made of.
enum class Group { kHeader, kEdge, kUpdate, kQuery };

// One integer the parser is about to read: its group, which member of the group, and which
// field within the member.
struct Field {
  Group group;
  int64_t index;  // 1-based member of the group (unused for the header)
  int64_t count;  // how many members the header promises
  int field;      // 0-based field within the member
};

// "the value of update 2", "the query count in the header".
std::string describe(const Field& f);

// True when x names a node of a tree of nodes 1..n.
inline bool is_node(int32_t x, int32_t n) { return x >= 1 && x <= n; }

// "node 9 is out of range (the second node of edge 3): nodes are 1 to 5": why `x`, read as
// `what`, is no node of a tree of nodes 1..n.
std::string node_out_of_range(int32_t x, const Field& what, int32_t n);

// "node count": the name of field k of the header.
const char* header_field_name(int k);

// A place in the input, both counted from 1.
struct Location {
  int64_t line;    // line, counting line feeds
  int64_t column;  // byte within the line
};

// A token as shown in a message: quoted, at most kShownBytes bytes, bytes that are not
// printable written as \xNN, and "..." before the closing quote when it was cut short.
inline constexpr size_t kShownBytes = 24;
std::string quote(std::string_view token, bool truncated);

// True when `text` holds a control byte (below 0x20, or 0x7f), which would break a
// message's one line or act on a terminal.
bool has_control_byte(std::string_view text);

// A file name as messages show it: as it is, or, when it has a control byte, quoted in full
// the way quote() shows a token; the empty name as ''.
std::string shown_name(std::string_view name);

// A command-line argument as messages show it: in single quotes, or, when it has a control
// byte, quoted in full the way quote() shows a token.
std::string shown_argument(std::string_view argument);

// The byte-order mark of Unicode text, in UTF-8.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xef\xbb\xbf";

// The encoding whose byte-order mark `start` begins with: "UTF-8" or "UTF-16" (either byte
// order); empty when it begins with none.
std::string_view byte_order_mark_of(std::string_view start);

// The compressed format whose magic number `start` begins with: "gzip", "xz" or "zstd";
// empty when it begins with none of them.
std::string_view compression_of(std::string_view start);

// `name` as a word of a shell command that reads the file: as it is when it holds only
// bytes no shell treats specially, otherwise in single quotes; "FILE" for standard input
// ("-") and for a name with a control byte, which a command line cannot show.
std::string shell_word(std::string_view name);

// Decimal integers read one after another from a file descriptor, in blocks of a fixed size.
class Scanner {
 public:
  // Reads from `fd`, named `name` in messages (as shown_name() shows it), in blocks of
  // `block_bytes` (at least 1).
  Scanner(int fd, std::string name, size_t block_bytes);

  // Where reading stands: what a scanner needs to read on from there.
  struct ReadPoint {
    uint64_t offset;      // input offset of the next unread byte
    int64_t line;         // its line
    uint64_t line_start;  // input offset of that line's first byte
  };
  ReadPoint read_point() const { return {offset_ + pos_, line_, line_start_}; }

  // From here on, reading throws ReadingStopped at the next block once `stop` is requested,
  // and a read waiting for a pipe or a terminal is woken to do so. Requires `stop` to
  // outlive the reading. A scanner made from this one to read again does not stop.
  void stop_on(const StopRequest& stop) { stop_ = &stop; }

  // True when the input is a regular file, which a scanner made from this one can read again.
  bool can_reread() const { return rereadable_; }

  // A scanner that reads the input of `input` again from `from`, a read point of `input`.
  // Requires input.can_reread(); moves the file offset they share, so `input` reads no more.
  Scanner(const Scanner& input, const ReadPoint& from);

  // How many bytes are known to be left to read: the rest of a regular file as it was when
  // reading began (a file that grows meanwhile just goes past it); 0 for a pipe or a
  // terminal, whose size is not known.
  uint64_t known_bytes_left() const {
    const uint64_t done = offset_ + pos_;
    return done < known_size_ ? known_size_ - done : 0;
  }

  // Reads the next integer, which is `what`. Fails as reject() does when the input ends first
  // or the next token is not a signed 32-bit decimal integer.
  int32_t next(const Field& what) {
    std::array<int32_t, 1> value{};
    if (next_many(value, {std::numeric_limits<int32_t>::min()},
                  {std::numeric_limits<int32_t>::max()})) {
      return value[0];
    }
    return next_carefully(what);
  }

  // Reads K integers at once into out, each within its bounds lo[k]..hi[k], when they are
  // all plain and lie well inside the block; then last() is where the first one starts.
  // Otherwise returns false and reads nothing. Nearly every token takes this quick method; the
  // careful method, byte by byte across blocks, is left for the block's end and for faults,
  // whose messages it words.
  template <size_t K>
  bool next_many(std::array<int32_t, K>& out, const std::array<int32_t, K>& lo,
                 const std::array<int32_t, K>& hi) {
    constexpr size_t kSpaces = 16;  // spaces before a token that the quick method takes
    if (end_ - pos_ < K * (kSpaces + kQuickBytes)) return false;
    const char* const block = buf_.get();
    size_t p = pos_;
    int64_t line = line_;
    uint64_t line_start = line_start_;
    Location first{};
    for (size_t k = 0; k < K; ++k) {
      for (const size_t stop = p + kSpaces; is_space(static_cast<unsigned char>(block[p]));) {
        if (block[p] == '\n') {
          ++line;
          line_start = offset_ + p + 1;
        }
        if (++p == stop) return false;
      }
      if (k == 0) first = {line, static_cast<int64_t>(offset_ + p - line_start) + 1};
      const ParsedToken token = parse_token(block + p, block + end_, false);
      if (token.kind != TokenKind::kInteger || token.value < lo[k] || token.value > hi[k]) {
        return false;
      }
      out[k] = token.value;
      p += token.length;
    }
    pos_ = p;
    line_ = line;
    line_start_ = line_start;
    start_ = first;
    return true;
  }

  // Where the token last returned by next() starts.
  Location last() const { return start_; }

  // The line where more than white space follows what has been read, or 0 when nothing
  // does; moves past the white space. A regular file is read on as far as that takes; input
  // from a pipe or a terminal is looked at only as far as it has been read, so that this
  // never waits for more. A read error counts as the end of the input.
  int64_t line_of_more_input();

  // Throws a Failure of kind kInput, at `at`, with a message that names it.
  [[noreturn]] void reject(Location at, const std::string& what) const;

  // Gives the bytes read ahead back to the input: seeks its descriptor back over them, so
  // that it stands just past the last token read, where another reader goes on. True when
  // that is done; false when the descriptor cannot seek (a pipe, a terminal), and what was
  // read ahead is lost to it. Either way this scanner reads nothing more.
  bool give_back_read_ahead();

 private:
  // next(), byte by byte across blocks, with the error messages.
  int32_t next_carefully(const Field& what);
  // How the message of a token that is no integer shows it: `shown`, its first bytes (`cut`
  // when it goes on past them), quoted, or a UTF-8 byte-order mark named before the rest;
  // `at_start` when the token is at the input's first byte, where the message also gives
  // the command that drops the mark. Fails itself for UTF-16 text at the start.
  std::string found_token(std::string_view shown, bool cut, bool at_start) const;
  // Keeps the token that starts at the next unread byte in the block whole: reads on until
  // `settled(begin, end, input_ends)` is true of the bytes from there on, or the input
  // ends. The block grows for a token longer than it.
  template <class Settled>
  void gather_token(Settled&& settled);
  // Moves the unread bytes to the block's front and reads more after them, growing the
  // block when they fill it; false when the input has ended. An interrupted read is
  // retried; throws ReadingStopped instead when the stop that stop_on() gave is requested.
  bool read_on();
  // Reads at most `most` bytes into the block from end_ on; false at the end of the input.
  bool read_more(size_t most);

  int peek() {
    if (pos_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  void advance() { ++pos_; }
  // Skips white space, counting lines; returns the next byte, or -1 at the end.
  int skip_space();
  // Where the next unread byte stands.
  Location here() const {
    return {line_, static_cast<int64_t>(offset_ + pos_ - line_start_) + 1};
  }
  // Reads the next block; false at the end of the input. An interrupted read is retried.
  // Throws ReadingStopped instead when the stop that stop_on() gave is requested.
  bool refill();
  // Returns once the input has bytes to read, or has ended or failed, which read() then
  // says; throws ReadingStopped when the stop is requested first. Requires stop_.
  void await_input_or_stop() const;

  int fd_;                       // where the input comes from
  std::string name_;             // the input's name in messages
  std::string shell_name_;       // the input's name in a command a message suggests
  size_t block_bytes_;           // the size of a block
  std::unique_ptr<char[]> buf_;  // the current block
  size_t capacity_ = 0;          // bytes buf_ holds: block_bytes_, or more for a long token
  size_t pos_ = 0;               // next unread byte of the block
  size_t end_ = 0;               // bytes in the block
  uint64_t offset_ = 0;          // input offset of the block's first byte
  bool eof_ = false;             // the input has ended
  int64_t line_ = 1;             // line of the next unread byte
  uint64_t line_start_ = 0;      // input offset of that line's first byte
  Location start_{1, 1};         // where the last token began
  uint64_t known_size_ = 0;      // input bytes, as far as known
  uint64_t base_ = 0;            // file offset where input offset 0 lies
  bool rereadable_ = false;      // the input is a regular file
  const StopRequest* stop_ = nullptr;  // what ends the reading early, if anything
};

}  // namespace pathclear

#endif  // PATHCLEAR_READER_H_
