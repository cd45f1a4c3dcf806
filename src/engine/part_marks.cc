#include "engine/part_marks.h"

#include <algorithm>
#include <array>

#include "engine/path.h"
#include "engine/store.h"

namespace pathclear {

std::vector<int32_t> largest_raises(const Tree& tree, std::span<const Edge> edges,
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
  // An edge is kept at the position of its end farther from the root.
  std::vector<int32_t> marks(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    const int32_t child = tree.pr[idx(e.x)] == e.y ? e.x : e.y;
    const int32_t position = tree.hld[idx(child)];
    marks[i] = store.mark(store.head_of(position), position);
  }
  return marks;
}

}  // namespace pathclear
