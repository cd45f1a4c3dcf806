// Reading and checking a whole problem: the header, the edges, the events, and the search
// for the first edge that keeps the edges from forming a tree.
#ifndef PATHCLEAR_INPUT_H_
#define PATHCLEAR_INPUT_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/common.h"
#include "engine/table.h"
#include "engine/reader.h"
#include "engine/input_warnings.h"

namespace pathclear {

// The counts the header gives, each 0 or more.
struct Header {
  int32_t a;  // nodes as given; 0 stands for a single node
  int32_t b;  // updates
  int32_t c;  // queries
  int32_t n() const { return std::max(a, int32_t{1}); }  // nodes of the tree
};

// An update as read: at time t raise the path between nodes p.fr and p.to to p.val.
struct Update {
  int32_t t;  // time
  P p;        // nodes and raise value
};

// A query as read: is the path between nodes fr and to clear at time t?
struct Query {
  int32_t t;   // time
  int32_t fr;  // first node
  int32_t to;  // second node
};

// Where an update that events() keeps stands in the input, for telling which update gave
// an edge its mark. Kept in 16 bytes, as --explain holds one per update: the line and the
// column take 48 bits each, exact below 2^48 (an input of hundreds of terabytes), held at
// kMostPlace beyond.
class UpdateOrigin {
 public:
  static constexpr int64_t kMostPlace = (int64_t{1} << 48) - 1;

  constexpr UpdateOrigin() = default;
  // `ordinal` >= 0; `line` and `column` >= 0, held at kMostPlace.
  constexpr UpdateOrigin(int32_t ordinal, int64_t line, int64_t column)
      : ordinal_(ordinal),
        line_high_(high(line)),
        column_high_(high(column)),
        line_low_(low(line)),
        column_low_(low(column)) {}

  // 1-based place among all the updates, kept or not.
  constexpr int32_t ordinal() const { return ordinal_; }
  // The line its time is on.
  constexpr int64_t line() const { return join(line_high_, line_low_); }
  // The byte of that line its time starts at, from 1.
  constexpr int64_t column() const { return join(column_high_, column_low_); }

 private:
  static constexpr uint64_t held(int64_t place) {
    return static_cast<uint64_t>(std::clamp<int64_t>(place, 0, kMostPlace));
  }
  static constexpr uint16_t high(int64_t place) {
    return static_cast<uint16_t>(held(place) >> 32);
  }
  static constexpr uint32_t low(int64_t place) {
    return static_cast<uint32_t>(held(place) & 0xffffffffU);
  }
  static constexpr int64_t join(uint16_t high_bits, uint32_t low_bits) {
    return static_cast<int64_t>((uint64_t{high_bits} << 32) | low_bits);
  }

  int32_t ordinal_ = 0;
  uint16_t line_high_ = 0;
  uint16_t column_high_ = 0;
  uint32_t line_low_ = 0;
  uint32_t column_low_ = 0;
};
static_assert(sizeof(UpdateOrigin) == 16);

// The events of a problem, in input order.
struct Events {
  Table<Update> updates;  // only those that can block a query (see events())
  Table<Query> queries;   // all of them; the ordinal of queries[i] is i + 1
};

// Calls visit(i) for each member i = first..last of a group, in order. The counter has 64
// bits, so a group may have as many members as a header can give (2147483647) and the loop
// still ends after the last. Calls nothing when first > last.
template <class Visit>
void for_each_member(int64_t first, int64_t last, Visit&& visit) {
  for (int64_t i = first; i <= last; ++i) visit(i);
}

// The first edge, in input order, that keeps `edges` over nodes 1..n from forming a tree (a
// loop, a repeated edge or one that closes a cycle): its index from 0, and why in the words
// of the program's message; nothing when they form a tree. Requires edges.size() == n - 1.
struct FaultyEdge {
  size_t index;     // the edge's index in `edges`, from 0
  std::string why;  // "edge 3 (nodes 2 and 5) closes a cycle: the edges must form a tree"
};
std::optional<FaultyEdge> first_faulty_edge(int32_t n, std::span<const Edge> edges);

// Reads a problem in its order: header(), edges(), then events(); each throws a Failure of
// kind kInput, with its place, at the first fault of the input, and of kind kCannotRead on a
// read error.
// After the last counted query it only looks for more than white space (for a warning).
class ProblemReader {
 public:
  // Reads from `fd`, named `name` in messages ("-" for standard input), in blocks of
  // `block_bytes`.
  ProblemReader(int fd, std::string name, size_t block_bytes);

  // Reads the three counts; a negative one is rejected.
  Header header();

  // Reads the header's a - 1 edges (none for a of 0 or 1), each between nodes 1..n, and
  // keeps what it needs to name an edge's place later. Containers grow with what is read:
  // room is made ahead only as far as the rest of a regular file can fill it, and only when
  // the memory for it can be had, so a fault of the input is never reported as a shortage.
  Table<Edge> edges(const Header& h);

  // Reads the b updates and the c queries, nodes within 1..n. Leaves out the updates that
  // can never block a query: those outside the sweep's times and those whose value is below
  // their own time (a query at that time or later needs a mark of at least its time). Room
  // is made ahead as edges() makes it. Counts into warnings() the events outside the sweep's
  // times and where more input follows the last query. When `origins` is given, it gets
  // one UpdateOrigin per update kept, in the same order.
  Events events(const Header& h, Table<UpdateOrigin>* origins = nullptr);

  // Reads the b updates and the c queries as events() does, with the same checks, messages
  // and warnings, but keeps none: each update events() would keep goes to on_update, in
  // input order, and each query to on_query with its ordinal (from 1).
  void stream_events(const Header& h, const std::function<void(const Update&)>& on_update,
                     const std::function<void(const Query&, int32_t)>& on_query);

  // Reads the b updates and the c queries as events() does, with the same checks and
  // messages, but keeps every one, in input order, as rows of integers: (t, w, x, y) per
  // update in `updates`, (t, x, y) per query in `queries`. When `update_places` is given,
  // it gets where each update's time starts, one Location per update row, in the same
  // order. Counts no warnings.
  void event_rows(const Header& h, std::vector<int32_t>& updates, std::vector<int32_t>& queries,
                  std::vector<Location>* update_places = nullptr);

  // What the input read so far holds that is likely a mistake.
  const InputWarnings& warnings() const { return warnings_; }

  // Fails naming the first edge, in input order, that is a loop, repeats an edge or closes a
  // cycle. Requires `edges` to be what edges() returned and known not to form a tree. On a
  // regular file it finds the place by reading the edges again, so nothing more may be read
  // afterwards.
  [[noreturn]] void reject_faulty_tree(const Header& h, std::span<const Edge> edges) const;

  // From here on, reading stops with ReadingStopped at the next block once `stop` is
  // requested, even while it waits for a pipe (see Scanner::stop_on). Requires `stop` to
  // outlive the reading; reject_faulty_tree() is not stopped by it.
  void stop_on(const StopRequest& stop) { in_.stop_on(stop); }

  // Frees what edges() kept for naming a faulty edge's place.
  void forget_edge_places() { release(places_); }

  // The file offset just past the last integer read, where a reader of its own may go on
  // (with pread(), which leaves this one's offset as it is); nothing when the input is not a
  // regular file.
  std::optional<uint64_t> file_offset() const {
    if (!in_.can_reread()) return std::nullopt;
    return file_start_ + in_.read_point().offset;
  }
  // The input's bytes read up to there.
  uint64_t bytes_read() const { return in_.read_point().offset; }

  // Leaves the input's descriptor just past the last integer read, as
  // Scanner::give_back_read_ahead() does; false when it cannot seek. Reads nothing more.
  bool give_back_read_ahead() { return in_.give_back_read_ahead(); }

 private:
  // Room to make ahead for `count` members of `fields` integers each: at most what the rest
  // of the input is known to hold, at two bytes per integer (a digit and a separator).
  size_t room(int64_t count, uint64_t fields) const;
  // The reading of events() and stream_events(), with their checks and warnings, in two
  // steps: take(update, ordinal, place) for each update that can block a query, then
  // take(query, ordinal) for each query, ordinals from 1.
  template <class Take>
  void read_updates(const Header& h, Take&& take);
  template <class Take>
  void read_queries(const Header& h, Take&& take);

  Scanner in_;                       // the input
  Scanner::ReadPoint edges_from_{};  // where the first edge is read from
  std::vector<Location> places_;     // where each edge begins, kept for input that cannot be
                                     // read again
  InputWarnings warnings_;           // likely mistakes met by events()
  uint64_t file_start_ = 0;          // the file offset of a regular file's first byte read
};

}  // namespace pathclear

#endif  // PATHCLEAR_INPUT_H_
