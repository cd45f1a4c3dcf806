#include "engine/reader.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

namespace pathclear {

namespace {

// The names of each group's fields, in input order.
constexpr std::array<const char*, 3> kHeaderFields = {"node count", "update count",
                                                      "query count"};
constexpr std::array<const char*, 2> kEdgeFields = {"first node", "second node"};
constexpr std::array<const char*, 4> kUpdateFields = {"time", "value", "first node",
                                                      "second node"};
constexpr std::array<const char*, 3> kQueryFields = {"time", "first node", "second node"};

const char* group_name(Group g) {
  switch (g) {
    case Group::kHeader: return "header";
    case Group::kEdge: return "edge";
    case Group::kUpdate: return "update";
    case Group::kQuery: return "query";
  }
  return "";
}

const char* field_name(const Field& f) {
  switch (f.group) {
    case Group::kHeader: return kHeaderFields[idx(f.field)];
    case Group::kEdge: return kEdgeFields[idx(f.field)];
    case Group::kUpdate: return kUpdateFields[idx(f.field)];
    case Group::kQuery: return kQueryFields[idx(f.field)];
  }
  return "";
}

// "time, node, node": what a member of the group consists of.
std::string expected_fields(Group g) {
  switch (g) {
    case Group::kHeader: return "node count, update count, query count";
    case Group::kEdge: return "node, node";
    case Group::kUpdate: return "time, value, node, node";
    case Group::kQuery: return "time, node, node";
  }
  return "";
}

}  // namespace

std::string describe(const Field& f) {
  if (f.group == Group::kHeader) return std::string("the ") + field_name(f) + " in the header";
  return std::string("the ") + field_name(f) + " of " + group_name(f.group) + " " +
         std::to_string(f.index);
}

std::string node_out_of_range(int32_t x, const Field& what, int32_t n) {
  return "node " + std::to_string(x) + " is out of range (" + describe(what) +
         "): nodes are 1 to " + std::to_string(n);
}

const char* header_field_name(int k) { return kHeaderFields[idx(k)]; }

std::string quote(std::string_view token, bool truncated) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : token) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b >= 0x20 && b < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  if (truncated) out += "...";
  return out + "\"";
}

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x20 || b == 0x7f;
  });
}

// Names and arguments are kept as they are where they can be, so that the common ones read
// plainly; bytes from 0x80 up are left alone, as they are most often UTF-8.
std::string shown_name(std::string_view name) {
  if (name.empty()) return "''";
  return has_control_byte(name) ? quote(name, false) : std::string(name);
}

std::string_view byte_order_mark_of(std::string_view start) {
  if (start.starts_with(kUtf8ByteOrderMark)) return "UTF-8";
  if (start.starts_with("\xff\xfe") || start.starts_with("\xfe\xff")) return "UTF-16";
  return "";
}

std::string_view compression_of(std::string_view start) {
  if (start.starts_with("\x1f\x8b")) return "gzip";
  if (start.starts_with(std::string_view("\xfd" "7zXZ\0", 6))) return "xz";
  if (start.starts_with("\x28\xb5\x2f\xfd")) return "zstd";
  return "";
}

std::string shell_word(std::string_view name) {
  if (name == "-" || name.empty() || has_control_byte(name)) return "FILE";
  const bool plain = std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("._/+-,=:@%").find(ch) != std::string_view::npos;
  });
  // A leading '-' would make the name an option of the command.
  if (plain && name[0] != '-') return std::string(name);
  std::string word = name[0] == '-' ? "./'" : "'";
  for (const char ch : name) {
    if (ch == '\'') {
      word += "'\\''";
    } else {
      word += ch;
    }
  }
  return word + "'";
}

std::string shown_argument(std::string_view argument) {
  if (has_control_byte(argument)) return quote(argument, false);
  std::string shown = "'";
  shown.append(argument).push_back('\'');
  return shown;
}

// The block is left uninitialised: refill() fills what is used of it. A regular file
// shorter than a block gets a block of its size (but no less than kLeastFileBlock bytes, in
// case it grows): a small input costs no large table.
Scanner::Scanner(int fd, std::string name, size_t block_bytes)
    : fd_(fd), name_(shown_name(name)), shell_name_(shell_word(name)), block_bytes_(block_bytes) {
  assert(block_bytes >= 1);
  constexpr uint64_t kLeastFileBlock = 4096;
  struct stat file{};
  if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at <= file.st_size) {
      known_size_ = static_cast<uint64_t>(file.st_size - at);
      base_ = static_cast<uint64_t>(at);
      rereadable_ = true;
      block_bytes_ = static_cast<size_t>(
          std::min<uint64_t>(block_bytes, std::max(known_size_ + 1, kLeastFileBlock)));
    }
  }
  buf_.reset(new char[block_bytes_]);
  capacity_ = block_bytes_;
}

Scanner::Scanner(const Scanner& input, const ReadPoint& from)
    : fd_(input.fd_),
      name_(input.name_),
      shell_name_(input.shell_name_),
      block_bytes_(input.block_bytes_),
      buf_(new char[input.block_bytes_]),
      capacity_(input.block_bytes_),
      offset_(from.offset),
      line_(from.line),
      line_start_(from.line_start),
      base_(input.base_),
      rereadable_(true) {
  assert(input.can_reread());
  if (::lseek(fd_, static_cast<off_t>(base_ + from.offset), SEEK_SET) < 0) {
    const int error = errno;
    fail_to_read(name_ + ": cannot read again: " + std::strerror(error), error);
  }
}

void Scanner::reject(Location at, const std::string& what) const {
  fail(FaultKind::kInput,
       name_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + what,
       {at.line, at.column});
}

int32_t Scanner::next_carefully(const Field& what) {
  const int c = skip_space();
  start_ = here();
  if (c < 0) {
    std::string where = what.group == Group::kHeader
                            ? "the header"
                            : std::string(group_name(what.group)) + " " +
                                  std::to_string(what.index) + " of " + std::to_string(what.count);
    reject(start_, "input ended in " + where + ": expected " + expected_fields(what.group));
  }
  gather_token([](const char* begin, const char* end, bool input_ends) {
    return parse_token(begin, end, input_ends).kind != TokenKind::kUnfinished;
  });
  const ParsedToken token = parse_token(buf_.get() + pos_, buf_.get() + end_, eof_);
  if (token.kind == TokenKind::kInteger) {
    pos_ += token.length;
    return token.value;
  }
  // The message shows only the token's first bytes: one byte past them tells that it was
  // cut short, and the rest, which may never end, is left unread.
  gather_token([](const char* begin, const char* end, bool input_ends) {
    return input_ends || static_cast<size_t>(end - begin) > kShownBytes ||
           std::find_if(begin, end, separates) != end;
  });
  const char* const from = buf_.get() + pos_;
  const auto available = static_cast<size_t>(end_ - pos_);
  size_t length = 0;
  while (length < available && length <= kShownBytes && !separates(from[length])) ++length;
  const std::string_view shown(from, std::min(length, kShownBytes));
  const bool cut = length > kShownBytes;
  if (token.kind == TokenKind::kTooLong) {
    reject(start_, "expected an integer (" + describe(what) + "), found a token of more than " +
                       std::to_string(kLongestToken) + " bytes: " + quote(shown, true));
  }
  if (token.kind == TokenKind::kOutOfRange) {
    // A count below 0 is rejected on its own, so a count's bounds are 0 and the largest.
    reject(start_, "integer out of range (" + describe(what) + "): " + quote(shown, cut) +
                       " is not between " + (what.group == Group::kHeader ? "0" : "-2147483648") +
                       " and 2147483647");
  }
  const bool at_start = start_.line == 1 && start_.column == 1;
  const std::string_view kind = compression_of(shown);
  if (at_start && !kind.empty()) {
    const std::string reader = kind == "gzip" ? "zcat" : kind == "xz" ? "xzcat" : "zstdcat";
    fail(FaultKind::kInput, name_ + ": looks compressed (" + std::string(kind) +
                                "); decompress it first, e.g. " + reader + " " + shell_name_ +
                                " | pathclear");
  }
  reject(start_, "expected an integer (" + describe(what) + "), found " +
                     found_token(shown, cut, at_start));
}

std::string Scanner::found_token(std::string_view shown, bool cut, bool at_start) const {
  // A byte-order mark, which some editors put at the start of a text file, is named as such,
  // with the command that drops it; one further in most likely comes of files joined.
  const std::string_view encoding = byte_order_mark_of(shown);
  if (encoding == "UTF-16" && at_start) {
    fail(FaultKind::kInput, name_ + ": looks like UTF-16 text (it begins with a byte-order "
                                    "mark); convert it first, e.g. iconv -f UTF-16 -t UTF-8 " +
                                shell_name_ + " | pathclear");
  }
  if (encoding != "UTF-8") return quote(shown, cut);
  std::string found = "a UTF-8 byte-order mark";
  const std::string_view rest = shown.substr(kUtf8ByteOrderMark.size());
  if (!rest.empty()) found += " before " + quote(rest, cut);
  if (at_start) found += "; remove it first, e.g. tail -c +4 " + shell_name_ + " | pathclear";
  return found;
}

template <class Settled>
void Scanner::gather_token(Settled&& settled) {
  while (!settled(buf_.get() + pos_, buf_.get() + end_, eof_) && read_on()) {
  }
}

bool Scanner::read_on() {
  if (eof_) return false;
  const size_t kept = end_ - pos_;
  if (kept == capacity_) {
    // A token longer than the block: the block doubles, up to what the longest token needs.
    capacity_ *= 2;
    std::unique_ptr<char[]> grown(new char[capacity_]);
    std::memcpy(grown.get(), buf_.get() + pos_, kept);
    buf_ = std::move(grown);
  } else if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, kept);
  }
  offset_ += pos_;
  pos_ = 0;
  end_ = kept;
  if (stop_ != nullptr) await_input_or_stop();
  return read_more(capacity_ - end_);
}

bool Scanner::read_more(size_t most) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf_.get() + end_, most);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) {
      const int error = errno;
      fail_to_read(name_ + ": " + std::strerror(error), error);
    }
  }
}

int Scanner::skip_space() {
  for (;;) {
    const int c = peek();
    if (!is_space(c)) return c;
    if (c == '\n') {
      ++line_;
      line_start_ = offset_ + pos_ + 1;
    }
    advance();
  }
}

int64_t Scanner::line_of_more_input() {
  // What follows the last value needed changes no answer, so a read error there only ends
  // the search.
  try {
    for (;;) {
      for (; pos_ < end_; ++pos_) {
        const auto c = static_cast<unsigned char>(buf_[pos_]);
        if (!is_space(c)) return line_;
        if (c == '\n') {
          ++line_;
          line_start_ = offset_ + pos_ + 1;
        }
      }
      if (!rereadable_ || !refill()) return 0;
    }
  } catch (const Failure&) {
    return 0;
  }
}

bool Scanner::give_back_read_ahead() {
  const auto ahead = static_cast<off_t>(end_ - pos_);
  end_ = pos_;
  eof_ = true;
  return ::lseek(fd_, -ahead, SEEK_CUR) >= 0;
}

void Scanner::await_input_or_stop() const {
  assert(stop_ != nullptr);
  if (stop_->requested()) throw ReadingStopped();
  // A regular file never keeps a read waiting; a pipe or a terminal may, for as long as its
  // writer pleases, so the read waits beside the stop's descriptor.
  if (rereadable_ || stop_->wake_fd() < 0) return;
  std::array<pollfd, 2> wait = {pollfd{fd_, POLLIN, 0}, pollfd{stop_->wake_fd(), POLLIN, 0}};
  while (::poll(wait.data(), wait.size(), -1) < 0) {
    if (errno != EINTR) return;  // read() then blocks as without a stop, or reports the fault
  }
  if ((wait[1].revents & POLLIN) != 0) throw ReadingStopped();
}

bool Scanner::refill() {
  if (eof_) return false;
  offset_ += end_;
  pos_ = end_ = 0;
  if (stop_ != nullptr) await_input_or_stop();
  return read_more(block_bytes_);
}

}  // namespace pathclear
