// Random inputs whose work spreads evenly over the sweep's times, for the tests that cut
// the sweep into parts: every update lasts a few times, and queries come at every time.
#ifndef PATHCLEAR_TESTS_SPREAD_INPUT_H_
#define PATHCLEAR_TESTS_SPREAD_INPUT_H_

#include <cassert>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "random_input.h"

namespace pathclear::test {

// What a spread input is drawn from.
struct SpreadSetup {
  uint32_t seed;    // of the generator all its numbers are drawn with
  int nodes;        // at least 2
  int events;       // its updates, and as many queries; at least 0
  int last_time;    // events come at times 1..last_time; at least 1
  int max_lasting;  // an update's value is its time plus 0..max_lasting; at least 0
};

// A number drawn uniformly from lo..hi, the way every spread input draws its numbers.
using SpreadDraw = std::function<int(int lo, int hi)>;

// The node that node v (2..nodes) hangs from, an earlier one, given the draws to make.
using SpreadParent = std::function<int(int v, const SpreadDraw& draw)>;

// The input: a header, the tree whose edges are "parent_of(v) v" for v = 2..nodes, then
// the updates "t t+lasting x y" and the queries "t x y", each on its own line. Requires
// `setup` to hold what its comments ask and parent_of(v) to lie in 1..v-1.
inline std::string spread_input(const SpreadSetup& setup, const SpreadParent& parent_of) {
  assert(setup.nodes >= 2 && setup.events >= 0 && setup.last_time >= 1);
  assert(setup.max_lasting >= 0);
  std::mt19937 rng(setup.seed);
  const SpreadDraw draw = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  std::string text;
  append_line(text, {setup.nodes, setup.events, setup.events});
  for (int v = 2; v <= setup.nodes; ++v) {
    const int parent = parent_of(v, draw);
    assert(parent >= 1 && parent < v);
    append_line(text, {parent, v});
  }
  // Each number is drawn in a statement of its own, so that the input does not hang on the
  // order a compiler evaluates operands in: from an event's last number to its first (an
  // update's time first of all), as g++ drew them when they were operands of one sum.
  for (int i = 0; i < setup.events; ++i) {
    const int t = draw(1, setup.last_time);
    const int y = draw(1, setup.nodes);
    const int x = draw(1, setup.nodes);
    const int lasting = draw(0, setup.max_lasting);
    append_line(text, {t, t + lasting, x, y});
  }
  for (int i = 0; i < setup.events; ++i) {
    const int y = draw(1, setup.nodes);
    const int x = draw(1, setup.nodes);
    const int t = draw(1, setup.last_time);
    append_line(text, {t, x, y});
  }
  return text;
}

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_SPREAD_INPUT_H_
