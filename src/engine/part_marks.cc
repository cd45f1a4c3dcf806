#include "engine/part_marks.h"

#include <algorithm>
#include <array>
#include <limits>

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

std::vector<uint8_t> sweep_from_marks(const Tree& tree, std::span<const int32_t> heads,
                                      std::span<const Update> updates,
                                      std::span<const Query> queries, Table<int32_t>& marks,
                                      int threads, const SizeGates& gates) {
  // The plan of a run of these counts, as solve() makes it, but for the sweep's way: only
  // parts of times take marks carried in.
  SizeGates planned = gates;
  planned.plan.shared_from = std::numeric_limits<int32_t>::max();
  RunPlan plan = plan_run(threads, idx(available_cpus()), false, memory_room(), planned);
  const auto count = [](size_t rows) {
    return static_cast<int32_t>(std::min<size_t>(rows, std::numeric_limits<int32_t>::max()));
  };
  const Header h{tree.size(), count(updates.size()), count(queries.size())};
  plan_memory(plan, h);
  if (plan_minds_load(plan, h)) plan_load(plan, cpus_busy_elsewhere(), cpu_quota());
  const size_t allowed = plan.threads_allowed;
  ThreadPool* const pool = tree.pool();
  const std::span<const int32_t> position = tree.hld;
  const Filed s = file_updates(updates, position, plan.slices(updates.size(), allowed), pool);
  const Filed q = file_queries(queries, position, plan.slices(queries.size(), allowed), pool);
  plan_sweep(plan, tree.size(), heads, s, q);
  return sweep_all(tree, heads, s, q, queries.size(), plan.sweep_threads, plan.gates.sweep,
                   nullptr, nullptr, {}, &marks);
}

}  // namespace pathclear
