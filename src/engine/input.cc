#include "engine/input.h"

#include <unistd.h>

#include <array>
#include <cassert>
#include <limits>
#include <new>
#include <numeric>

namespace pathclear {

namespace {

// Reads a count from the header; a negative one is rejected.
int32_t read_count(Scanner& in, int field) {
  const int32_t value = in.next({Group::kHeader, 0, 0, field});
  if (value < 0) {
    in.reject(in.last(), std::string("the ") + header_field_name(field) +
                             " must not be negative, found " + std::to_string(value));
  }
  return value;
}

// Reads a node id, which must lie in 1..n.
int32_t read_node(Scanner& in, const Field& what, int32_t n) {
  const int32_t x = in.next(what);
  if (!is_node(x, n)) in.reject(in.last(), node_out_of_range(x, what, n));
  return x;
}

// One member of a group as read: its fields, and where the first of them starts.
template <size_t K>
struct Member {
  std::array<int32_t, K> fields;  // in input order
  Location at;                    // where the first field starts
};

// Reads member `index` of `count` of a group of K fields, where node_field[k] tells whether field
// k is a node id (1..n) or any integer.
template <size_t K>
Member<K> read_member(Scanner& in, Group group, int64_t index, int64_t count, int32_t n,
                      const std::array<bool, K>& node_field) {
  Member<K> m{};
  std::array<int32_t, K> lo{};
  std::array<int32_t, K> hi{};
  for (size_t k = 0; k < K; ++k) {
    lo[k] = node_field[k] ? 1 : std::numeric_limits<int32_t>::min();
    hi[k] = node_field[k] ? n : std::numeric_limits<int32_t>::max();
  }
  if (in.next_many(m.fields, lo, hi)) {
    m.at = in.last();
    return m;
  }
  for (size_t k = 0; k < K; ++k) {
    const Field what{group, index, count, static_cast<int>(k)};
    m.fields[k] = node_field[k] ? read_node(in, what, n) : in.next(what);
    if (k == 0) m.at = in.last();
  }
  return m;
}

// Reads edge `index` of `count` over nodes 1..n.
Member<2> read_edge(Scanner& in, int64_t index, int64_t count, int32_t n) {
  return read_member<2>(in, Group::kEdge, index, count, n, {true, true});
}

// Update `index` of `count`, its nodes checked: time, value, then two nodes.
Member<4> read_update(Scanner& in, int64_t index, int64_t count, int32_t n) {
  return read_member<4>(in, Group::kUpdate, index, count, n, {false, false, true, true});
}

// Query `index` of `count`, its nodes checked: time, then two nodes.
Member<3> read_query(Scanner& in, int64_t index, int64_t count, int32_t n) {
  return read_member<3>(in, Group::kQuery, index, count, n, {false, true, true});
}

// Disjoint sets over nodes 1..n, by size with path halving.
class Components {
 public:
  explicit Components(int32_t n) : parent_(idx(n) + 1), size_(idx(n) + 1, 1) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  // Joins the sets of x and y; false when they were one set already.
  bool join(int32_t x, int32_t y) {
    x = find(x);
    y = find(y);
    if (x == y) return false;
    if (size_[idx(x)] < size_[idx(y)]) std::swap(x, y);
    parent_[idx(y)] = x;
    size_[idx(x)] += size_[idx(y)];
    return true;
  }

 private:
  int32_t find(int32_t x) {
    while (parent_[idx(x)] != x) {
      parent_[idx(x)] = parent_[idx(parent_[idx(x)])];
      x = parent_[idx(x)];
    }
    return x;
  }
  std::vector<int32_t> parent_;  // a node's parent in its set's tree; roots are their own
  std::vector<int32_t> size_;    // nodes in the set, at its root
};

// Makes room in `table` ahead for `count` more members when the memory can be had. When it
// cannot, the table grows as the input is read instead: an input that does not hold what
// its header promises is then rejected for its own fault, not for the machine's.
template <class T, class Allocator>
void make_room(std::vector<T, Allocator>& table, size_t count) {
  try {
    table.reserve(table.size() + count);
  } catch (const std::bad_alloc&) {
    // Room is made as the members come.
  }
}

}  // namespace

std::optional<FaultyEdge> first_faulty_edge(int32_t n, std::span<const Edge> edges) {
  Components components(n);
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge e = edges[i];
    const std::string name = "edge " + std::to_string(i + 1);
    if (e.x == e.y) {
      return FaultyEdge{i, name + " joins node " + std::to_string(e.x) +
                               " to itself: the edges must form a tree"};
    }
    if (components.join(e.x, e.y)) continue;
    for (size_t j = 0; j < i; ++j) {
      const Edge o = edges[j];
      if ((o.x == e.x && o.y == e.y) || (o.x == e.y && o.y == e.x)) {
        return FaultyEdge{i, name + " repeats edge " + std::to_string(j + 1) + " (nodes " +
                                 std::to_string(e.x) + " and " + std::to_string(e.y) +
                                 "): the edges must form a tree"};
      }
    }
    return FaultyEdge{i, name + " (nodes " + std::to_string(e.x) + " and " +
                             std::to_string(e.y) + ") closes a cycle: the edges must form a tree"};
  }
  return std::nullopt;
}

ProblemReader::ProblemReader(int fd, std::string name, size_t block_bytes)
    : in_(fd, std::move(name), block_bytes) {
  // The scanner has read nothing yet: the offset is where it begins.
  if (in_.can_reread()) file_start_ = static_cast<uint64_t>(::lseek(fd, 0, SEEK_CUR));
}

size_t ProblemReader::room(int64_t count, uint64_t fields) const {
  const auto wanted = static_cast<uint64_t>(std::max<int64_t>(count, 0));
  return static_cast<size_t>(std::min(wanted, in_.known_bytes_left() / (2 * fields)));
}

Header ProblemReader::header() {
  const int32_t a = read_count(in_, 0);
  const int32_t b = read_count(in_, 1);
  const int32_t c = read_count(in_, 2);
  return {a, b, c};
}

Table<Edge> ProblemReader::edges(const Header& h) {
  const int32_t n = h.n();
  const int64_t count = int64_t{h.a} - 1;
  // Input that cannot be read again has each edge's place kept as it is read; a regular
  // file is read again when a message needs one, which saves 16 bytes an edge.
  edges_from_ = in_.read_point();
  const bool keep_places = !in_.can_reread();
  Table<Edge> edges;
  make_room(edges, room(count, 2));
  for_each_member(1, count, [&](int64_t i) {
    const auto [xy, at] = read_edge(in_, i, count, n);
    if (keep_places) places_.push_back(at);
    edges.push_back({xy[0], xy[1]});
  });
  return edges;
}

template <class Take>
void ProblemReader::read_updates(const Header& h, Take&& take) {
  const int32_t n = h.n();
  for_each_member(1, h.b, [&](int64_t i) {
    const auto [fields, at] = read_update(in_, i, h.b, n);
    const auto [t, val, x, y] = fields;
    if (!in_sweep(t)) warnings_.update_outside(at.line);
    if (can_block(t, val)) take(Update{t, P{x, y, val}}, i, at);
  });
}

template <class Take>
void ProblemReader::read_queries(const Header& h, Take&& take) {
  const int32_t n = h.n();
  for_each_member(1, h.c, [&](int64_t j) {
    const auto [fields, at] = read_query(in_, j, h.c, n);
    const auto [t, x, y] = fields;
    if (!in_sweep(t)) warnings_.query_outside(at.line);
    take(Query{t, x, y}, j);
  });
  warnings_.queries_counted = h.c;
  warnings_.more_input_line = in_.line_of_more_input();
}

Events ProblemReader::events(const Header& h, Table<UpdateOrigin>* origins) {
  Events events;
  make_room(events.updates, room(h.b, 4));
  if (origins != nullptr) make_room(*origins, room(h.b, 4));
  read_updates(h, [&](const Update& update, int64_t i, const Location& at) {
    events.updates.push_back(update);
    if (origins != nullptr) origins->push_back({static_cast<int32_t>(i), at.line, at.column});
  });
  make_room(events.queries, room(h.c, 3));
  read_queries(h, [&](const Query& query, int64_t /*j*/) { events.queries.push_back(query); });
  return events;
}

void ProblemReader::stream_events(const Header& h,
                                  const std::function<void(const Update&)>& on_update,
                                  const std::function<void(const Query&, int32_t)>& on_query) {
  read_updates(h, [&](const Update& update, int64_t /*i*/, const Location& /*at*/) {
    on_update(update);
  });
  read_queries(h, [&](const Query& query, int64_t j) { on_query(query, static_cast<int32_t>(j)); });
}

void ProblemReader::event_rows(const Header& h, std::vector<int32_t>& updates,
                               std::vector<int32_t>& queries,
                               std::vector<Location>* update_places) {
  const int32_t n = h.n();
  make_room(updates, 4 * room(h.b, 4));
  if (update_places != nullptr) make_room(*update_places, room(h.b, 4));
  for_each_member(1, h.b, [&](int64_t i) {
    const Member<4> m = read_update(in_, i, h.b, n);
    updates.insert(updates.end(), m.fields.begin(), m.fields.end());
    if (update_places != nullptr) update_places->push_back(m.at);
  });
  make_room(queries, 3 * room(h.c, 3));
  for_each_member(1, h.c, [&](int64_t j) {
    const Member<3> m = read_query(in_, j, h.c, n);
    queries.insert(queries.end(), m.fields.begin(), m.fields.end());
  });
}

void ProblemReader::reject_faulty_tree(const Header& h, std::span<const Edge> edges) const {
  const int32_t n = h.n();
  const auto count = static_cast<int64_t>(edges.size());
  // Where edge i (from 0) begins: kept, or found by reading the edges again up to it.
  const auto where = [&](size_t i) {
    if (!in_.can_reread()) return places_[i];
    Scanner again(in_, edges_from_);
    Location at{};
    for (size_t k = 0; k <= i; ++k) at = read_edge(again, static_cast<int64_t>(k) + 1, count, n).at;
    return at;
  };
  const std::optional<FaultyEdge> faulty = first_faulty_edge(n, edges);
  assert(faulty && "n - 1 edges without a cycle form a tree");
  if (faulty) in_.reject(where(faulty->index), faulty->why);
  in_.reject(edges.empty() ? in_.last() : where(edges.size() - 1), "the edges do not form a tree");
}

}  // namespace pathclear
