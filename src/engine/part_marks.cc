#include "engine/part_marks.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <utility>

#include "engine/cpu_load.h"
#include "engine/filing.h"
#include "engine/memory_budget.h"
#include "engine/path.h"
#include "engine/run_plan.h"
#include "engine/store.h"
#include "engine/sweep.h"
#include "engine/tasks.h"

namespace pathclear {

std::vector<int32_t> largest_raises(const Tree& tree, std::span<const Edge> edges,
                                    std::span<const Update> updates) {
  return largest_raises(tree, edge_positions(tree, edges), updates);
}

Table<int32_t> edge_positions(const Tree& tree, std::span<const Edge> edges) {
  Table<int32_t> positions(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    const int32_t child = tree.pr[idx(e.x)] == e.y ? e.x : e.y;
    positions[i] = tree.hld[idx(child)];
  }
  return positions;
}

std::vector<int32_t> largest_raises(const Tree& tree, std::span<const int32_t> positions,
                                    std::span<const Update> updates) {
  const Table<int32_t> heads = tree.chain_heads();
  Store store(tree.size(), heads);
  // In positions, a batch at a time, as the sweep raises them.
  constexpr size_t kBatch = 64;
  std::array<P, kBatch> batch{};
  for (size_t first = 0; first < updates.size(); first += kBatch) {
    const size_t count = std::min(kBatch, updates.size() - first);
    for (size_t i = 0; i < count; ++i) {
      const Update& u = updates[first + i];
      batch[i] = {tree.hld[idx(u.p.fr)], tree.hld[idx(u.p.to)], u.p.val};
    }
    raise_paths(tree, store, batch.data(), count);
  }
  std::vector<int32_t> marks(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    marks[i] = store.mark(store.head_of(positions[i]), positions[i]);
  }
  return marks;
}

namespace {

// The plan of a part's run of these counts, as solve() makes it, but for the sweep's way:
// only parts of times take marks carried in. The events are yet to be filed.
RunPlan part_plan(int32_t n, size_t updates, size_t queries, int threads,
                  const SizeGates& gates) {
  SizeGates planned = gates;
  planned.plan.shared_from = std::numeric_limits<int32_t>::max();
  RunPlan plan = plan_run(threads, idx(available_cpus()), false, memory_room(), planned);
  const auto count = [](size_t rows) {
    return static_cast<int32_t>(std::min<size_t>(rows, std::numeric_limits<int32_t>::max()));
  };
  const Header h{n, count(updates), count(queries)};
  plan_memory(plan, h);
  if (plan_minds_load(plan, h)) plan_load(plan, cpus_busy_elsewhere(), cpu_quota());
  return plan;
}

}  // namespace

std::vector<uint8_t> sweep_from_marks(const Tree& tree, std::span<const int32_t> heads,
                                      std::span<const Update> updates,
                                      std::span<const Query> queries, Table<int32_t>& marks,
                                      int threads, const SizeGates& gates) {
  RunPlan plan = part_plan(tree.size(), updates.size(), queries.size(), threads, gates);
  const size_t allowed = plan.threads_allowed;
  ThreadPool* const pool = tree.pool();
  const std::span<const int32_t> position = tree.hld;
  const Filed s = file_updates(updates, position, plan.slices(updates.size(), allowed), pool);
  const Filed q = file_queries(queries, position, plan.slices(queries.size(), allowed), pool);
  plan_sweep(plan, tree.size(), heads, s, q);
  return sweep_all(tree, heads, s, q, queries.size(), plan.sweep_threads, plan.gates.sweep,
                   nullptr, nullptr, {}, &marks);
}

std::optional<Filed> file_rows(RowTables tables, size_t width, std::span<const int32_t> position,
                               int32_t n, const uint8_t* only, int32_t until) {
  assert(width == 3 || width == 4);
  const bool updates = width == 4;
  // Whether row i, its time t and value w as read, is filed.
  const auto kept = [&](size_t i, int32_t t, int32_t w) {
    return updates ? can_block(t, w)
                   : in_sweep(t) && (only == nullptr || (only[i] != 0 && t <= until));
  };
  // next[t]: how many rows time t files, then where its next row goes; end[t]: where its
  // rows end.
  Table<uint32_t> next(idx(kLastTime) + 1, 0);
  Table<uint32_t> end(idx(kLastTime) + 1, 0);
  size_t i = 0;
  for (const std::span<const int32_t> table : tables) {
    for (size_t r = 0; r < table.size(); r += width, ++i) {
      const int32_t t = table[r];
      if (kept(i, t, updates ? table[r + 1] : 0)) ++next[idx(t)];
    }
  }
  Filed filed;
  uint32_t placed = 0;
  for (int32_t t = kFirstTime; t <= kLastTime; ++t) {
    const uint32_t count = std::exchange(next[idx(t)], placed);
    end[idx(t)] = placed + count;
    if (count == 0) continue;
    filed.times.push_back(t);
    filed.start.push_back(placed);
    placed += count;
  }
  filed.start.push_back(placed);
  filed.events.resize(placed);
  const auto in_range = [n](int32_t x) { return x >= 1 && x <= n; };
  i = 0;
  for (const std::span<const int32_t> table : tables) {
    for (size_t r = 0; r < table.size(); r += width, ++i) {
      std::array<int32_t, 4> row{};  // the second read, the one kept
      std::copy_n(table.data() + r, width, row.begin());
      const int32_t x = row[width - 2];
      const int32_t y = row[width - 1];
      if (!in_range(x) || !in_range(y)) return std::nullopt;
      if (!kept(i, row[0], row[1])) continue;
      uint32_t& at = next[idx(row[0])];
      if (at == end[idx(row[0])]) return std::nullopt;  // more than the first read counted
      filed.events[at++] = P{position[idx(x)], position[idx(y)],
                             updates ? row[1] : static_cast<int32_t>(i + 1)};
    }
  }
  for (const int32_t t : filed.times) {
    if (next[idx(t)] != end[idx(t)]) return std::nullopt;  // fewer than the first read counted
  }
  return filed;
}

std::vector<uint8_t> sweep_alone(const Tree& tree, std::span<const int32_t> heads,
                                 const Filed& s, const Filed& q, size_t queries,
                                 Table<int32_t>& raised, int threads, const SizeGates& gates) {
  const int32_t n = tree.size();
  RunPlan plan = part_plan(n, s.events.size(), q.events.size(), threads, gates);
  plan_sweep(plan, n, heads, s, q);
  if (plan.sweep_threads > 1) {
    // In parts of times, from marks of 0: the parts after the first meet those before.
    fill_table(raised, idx(n), 0, 1, nullptr);
    return sweep_all(tree, heads, s, q, queries, plan.sweep_threads, plan.gates.sweep,
                     nullptr, nullptr, {}, &raised);
  }
  std::vector<uint8_t> answers(queries, 0);
  Store store(n, heads, plan.gates.sweep.plain_chain);
  sweep(tree, store, s, q, kFirstTime, kLastTime, answers.data());
  raised.resize(idx(n));
  // Chain by chain, so that each position's chain is known without a search.
  for (size_t r = 0; r < heads.size(); ++r) {
    const int32_t head = heads[r];
    const int32_t end = r + 1 < heads.size() ? heads[r + 1] : n + 1;
    for (int32_t p = head; p < end; ++p) raised[idx(p) - 1] = store.mark(head, p);
  }
  return answers;
}

void meet_marks(const Tree& tree, std::span<const int32_t> heads, const Filed& q,
                std::span<const int32_t> marks, std::span<uint8_t> answers,
                const SizeGates& gates) {
  const int32_t n = tree.size();
  assert(marks.size() == idx(n));
  if (q.events.empty()) return;
  Store store(n, heads, gates.sweep.plain_chain);
  // Handed to a store of marks 0, carry() leaves each mark as it is and gives the store it.
  Table<int32_t> carried(marks.size());
  for (size_t p = 0; p < marks.size(); ++p) carried[p] = std::max(marks[p], 0);
  store.carry(1, n, carried.data());
  store.settle();
  for (size_t k = 0; k < q.times.size(); ++k) {
    const size_t first = q.start[k];
    const size_t count = size_t{q.start[k + 1]} - first;
    answer_paths(tree, store, q.events.data() + first, count, q.times[k], answers.data());
  }
}

}  // namespace pathclear
