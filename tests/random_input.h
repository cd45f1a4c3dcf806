// Random well-formed inputs for the differential tests: trees of every shape over shuffled
// labels, and updates and queries drawn from given times and values, written out with
// varied whitespace.
#ifndef PATHCLEAR_TESTS_RANDOM_INPUT_H_
#define PATHCLEAR_TESTS_RANDOM_INPUT_H_

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pathclear::test {

// Appends the decimal form of `value` to `text`.
inline void append_int(std::string& text, int64_t value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  text.append(digits.data(), end);
}

// Appends `numbers` to `text` as one line: separated by single spaces, ended by '\n'.
inline void append_line(std::string& text, std::initializer_list<int64_t> numbers) {
  bool first = true;
  for (const int64_t v : numbers) {
    if (!first) text += ' ';
    first = false;
    append_int(text, v);
  }
  text += '\n';
}

// The shapes of tree a random input may have.
enum class Shape { kPath, kStar, kBinary, kCaterpillar, kRandom, kBroom };
// Every shape, in a fixed order.
inline constexpr Shape kShapes[] = {Shape::kPath,        Shape::kStar,   Shape::kBinary,
                                    Shape::kCaterpillar, Shape::kRandom, Shape::kBroom};

// The shape's name, for messages.
inline const char* shape_name(Shape s) {
  switch (s) {
    case Shape::kPath: return "path";
    case Shape::kStar: return "star";
    case Shape::kBinary: return "binary";
    case Shape::kCaterpillar: return "caterpillar";
    case Shape::kRandom: return "random";
    case Shape::kBroom: return "broom";
  }
  return "";
}

// The generator every random input is drawn with, so that a seed names an input.
using Rng = std::mt19937_64;

// The seed of the `index`-th random input of `shape` in a run of inputs from `base_seed`:
// far apart for neighbouring indexes, and another for each shape.
inline uint64_t input_seed(uint64_t base_seed, int index, Shape shape) {
  return base_seed + static_cast<uint64_t>(index) * 0x9E3779B97F4A7C15ULL +
         static_cast<uint64_t>(shape);
}

// A number drawn uniformly from lo..hi. Requires lo <= hi.
inline int64_t uniform(Rng& rng, int64_t lo, int64_t hi) {
  assert(lo <= hi);
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

// An element of `from` drawn uniformly; repeats weigh an element up. Requires `from` not
// empty.
template <class T>
const T& draw(Rng& rng, const std::vector<T>& from) {
  assert(!from.empty());
  return from[static_cast<size_t>(uniform(rng, 0, static_cast<int64_t>(from.size()) - 1))];
}

// The n - 1 edges of a tree of the given shape over nodes 1..n, with the nodes relabelled at
// random, the edges shuffled and each edge's endpoints in random order. Requires n >= 1.
inline std::vector<std::pair<int64_t, int64_t>> random_tree(Shape shape, int64_t n, Rng& rng) {
  assert(n >= 1);
  const auto at = [](int64_t i) { return static_cast<size_t>(i); };
  // Built over vertices 0..n-1, each vertex after the first hanging from an earlier one.
  const int64_t spine = std::max<int64_t>(1, (n + 1) / 2);
  std::vector<std::pair<int64_t, int64_t>> edges;
  for (int64_t v = 1; v < n; ++v) {
    int64_t parent = 0;
    switch (shape) {
      case Shape::kPath: parent = v - 1; break;
      case Shape::kStar: parent = 0; break;
      case Shape::kBinary: parent = (v - 1) / 2; break;
      case Shape::kCaterpillar: parent = v < spine ? v - 1 : uniform(rng, 0, spine - 1); break;
      case Shape::kRandom: parent = uniform(rng, 0, v - 1); break;
      case Shape::kBroom: parent = v < spine ? v - 1 : spine - 1; break;
    }
    edges.emplace_back(v, parent);
  }
  std::vector<int64_t> label(at(n));
  for (int64_t v = 0; v < n; ++v) label[at(v)] = v + 1;
  std::shuffle(label.begin(), label.end(), rng);
  for (auto& [x, y] : edges) {
    x = label[at(x)];
    y = label[at(y)];
    if (uniform(rng, 0, 1) == 1) std::swap(x, y);
  }
  std::shuffle(edges.begin(), edges.end(), rng);
  return edges;
}

// What one random input is drawn from: the ranges of its counts, and the times and values
// of its events.
struct RandomSetup {
  int64_t min_nodes;            // at least 1
  int64_t max_nodes;            // at least min_nodes
  int64_t max_updates;          // at least min_updates
  int64_t max_queries;          // at least min_queries
  std::vector<int64_t> times;   // drawn uniformly; repeats weigh a time up
  std::vector<int64_t> values;  // raise values, likewise
  int64_t min_updates = 0;      // at least 0
  int64_t min_queries = 0;      // at least 0
  bool values_past_time = false;  // an update's value is its time plus the value drawn
};

// How a random input is written out and in which order its numbers are drawn.
struct InputStyle {
  std::vector<std::string_view> separators;  // between numbers, drawn uniformly
  int64_t separator_at_line_end_one_in;      // a line ends in one, not "\n", once in this many
  bool zero_for_one_node;     // now and then a single node is written as a count of 0
  bool update_ends_may_meet;  // an update's two nodes are now and then one, as a query's are
  // Whether an event's numbers are all drawn before it is written, or each as it is
  // written. Either way the inputs are alike; a seed gives another input with each, and
  // every test keeps the order its seeds were chosen with.
  bool event_drawn_whole;
};

// Any whitespace between numbers; a single node now and then written as 0 nodes.
inline const InputStyle kAnyWhitespaceStyle = {
    {" ", " ", " ", "\n", "\n", "\t", "\r\n", "  \v", "\f"}, 8, true, true, true};
// Line breaks now and then inside an update, which move its line (that of its time) away
// from the line of its last number.
inline const InputStyle kBrokenLinesStyle = {
    {" ", " ", " ", "\n", "\t", "\r\n", " \n\n"}, 4, false, false, false};

// A random input and what its queries are.
struct RandomInput {
  std::string text;           // the input
  std::vector<bool> tallied;  // per query: at a reached time and between two nodes
};

// An input drawn from `setup` with a tree of `shape`, written in `style`. Requires `setup`
// and `style` to hold what their comments ask, and setup's times and values not empty when
// it may draw events.
inline RandomInput random_input(const RandomSetup& setup, const InputStyle& style, Shape shape,
                                Rng& rng) {
  assert(setup.min_nodes >= 1 && setup.min_nodes <= setup.max_nodes);
  assert(style.separator_at_line_end_one_in >= 1 && !style.separators.empty());
  const int64_t n = uniform(rng, setup.min_nodes, setup.max_nodes);
  const int64_t b = uniform(rng, setup.min_updates, setup.max_updates);
  const int64_t c = uniform(rng, setup.min_queries, setup.max_queries);
  RandomInput result;
  std::string& text = result.text;
  const auto put = [&](int64_t v, bool last_of_line) {
    append_int(text, v);
    text += last_of_line && uniform(rng, 0, style.separator_at_line_end_one_in - 1) != 0
                ? std::string_view("\n")
                : draw(rng, style.separators);
  };
  const auto node = [&] { return uniform(rng, 1, n); };
  // The node a path from x goes to: now and then x itself.
  const auto other_end = [&](int64_t x) { return uniform(rng, 0, 7) == 0 ? x : node(); };
  const auto update_end = [&](int64_t x) {
    return style.update_ends_may_meet ? other_end(x) : node();
  };
  const auto value = [&](int64_t t) {
    return draw(rng, setup.values) + (setup.values_past_time ? t : 0);
  };
  put(style.zero_for_one_node && n == 1 && uniform(rng, 0, 1) == 0 ? 0 : n, false);
  put(b, false);
  put(c, true);
  for (const auto& [x, y] : random_tree(shape, n, rng)) {
    put(x, false);
    put(y, true);
  }
  for (int64_t i = 0; i < b; ++i) {
    if (style.event_drawn_whole) {
      const int64_t x = node();
      const int64_t y = update_end(x);
      const int64_t t = draw(rng, setup.times);
      put(t, false);
      put(value(t), false);
      put(x, false);
      put(y, true);
    } else {
      const int64_t t = draw(rng, setup.times);
      put(t, false);
      put(value(t), false);
      const int64_t x = node();
      put(x, false);
      put(update_end(x), true);
    }
  }
  for (int64_t j = 0; j < c; ++j) {
    const int64_t t = draw(rng, setup.times);
    int64_t x = 0;
    int64_t y = 0;
    if (style.event_drawn_whole) {
      x = node();
      y = other_end(x);
      put(t, false);
      put(x, false);
    } else {
      put(t, false);
      x = node();
      put(x, false);
      y = other_end(x);
    }
    put(y, true);
    result.tallied.push_back(t >= 1 && t <= 100000 && x != y);
  }
  return result;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_RANDOM_INPUT_H_
