// pathclear_baseline: the plain reference solver that pathclear is measured against.
//
// It reads the input with std::cin, builds a heavy-light decomposition with recursive
// walks, keeps the edge marks in a recursive lazy segment tree (range raise, range max),
// and replays times 1..100000 in order. It is meant to be obviously correct, not fast.
//
//   pathclear_baseline [FILE] > answers      (standard input when FILE is missing)
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kFirstTime = 1;
constexpr int kLastTime = 100000;

// Range "raise to at least val" and range maximum over positions 1..n.
class SegmentTree {
 public:
  // Starts with every position at 0.
  explicit SegmentTree(int n) : n_(n), sg_(4 * static_cast<size_t>(n) + 4, 0), tag_(sg_.size(), 0) {}

  // Raises every position in [lo, hi] to at least val.
  void raise(int lo, int hi, int val) { raise(1, 1, n_, lo, hi, val); }

  // The largest value in [lo, hi] (0 for an empty range).
  int max(int lo, int hi) { return max(1, 1, n_, lo, hi); }

 private:
  // Raise over the part of [lo, hi] inside node's range [l, r].
  void raise(size_t node, int l, int r, int lo, int hi, int val) {
    if (hi < l || r < lo) return;
    if (lo <= l && r <= hi) {
      sg_[node] = std::max(sg_[node], val);
      tag_[node] = std::max(tag_[node], val);
      return;
    }
    push(node);
    const int mid = l + (r - l) / 2;
    raise(2 * node, l, mid, lo, hi, val);
    raise(2 * node + 1, mid + 1, r, lo, hi, val);
    sg_[node] = std::max(sg_[2 * node], sg_[2 * node + 1]);
  }

  // Maximum over the part of [lo, hi] inside node's range [l, r].
  int max(size_t node, int l, int r, int lo, int hi) {
    if (hi < l || r < lo) return 0;
    if (lo <= l && r <= hi) return sg_[node];
    push(node);
    const int mid = l + (r - l) / 2;
    return std::max(max(2 * node, l, mid, lo, hi), max(2 * node + 1, mid + 1, r, lo, hi));
  }

  // Hands a pending raise down to both children and clears it.
  void push(size_t node) {
    const int val = tag_[node];
    for (const size_t child : {2 * node, 2 * node + 1}) {
      sg_[child] = std::max(sg_[child], val);
      tag_[child] = std::max(tag_[child], val);
    }
    tag_[node] = 0;
  }

  int n_;
  std::vector<int> sg_;
  std::vector<int> tag_;
};

// The tree rooted at node 1 with its heavy-light numbering. The edge between a node and its
// parent lives at the node's position.
class Tree {
 public:
  // Builds the neighbour lists of nodes 1..n.
  explicit Tree(int n) : adj_(static_cast<size_t>(n) + 1) {}

  // Adds the undirected edge x-y.
  void add_edge(int x, int y) {
    adj_[at(x)].push_back(y);
    adj_[at(y)].push_back(x);
  }

  // Roots the tree at node 1 and numbers the nodes, heavy child first.
  void build() {
    const size_t size = adj_.size();
    parent_.assign(size, 0);
    depth_.assign(size, 0);
    subtree_.assign(size, 0);
    heavy_.assign(size, 0);
    head_.assign(size, 0);
    pos_.assign(size, 0);
    measure(1, 0);
    next_pos_ = 1;
    number(1, 1);
  }

  // Calls on_range(lo, hi) for every position range that together holds the edges of path x-y.
  template <class OnRange>
  void for_each_range(int x, int y, OnRange on_range) const {
    while (head_[at(x)] != head_[at(y)]) {
      if (depth_[at(head_[at(x)])] < depth_[at(head_[at(y)])]) std::swap(x, y);
      on_range(pos_[at(head_[at(x)])], pos_[at(x)]);
      x = parent_[at(head_[at(x)])];
    }
    if (depth_[at(x)] > depth_[at(y)]) std::swap(x, y);
    if (x != y) on_range(pos_[at(x)] + 1, pos_[at(y)]);
  }

 private:
  // Index of node x in the per-node tables.
  static size_t at(int x) { return static_cast<size_t>(x); }

  // Fills parent, depth, subtree size and heavy child for the subtree of u.
  void measure(int u, int p) {
    parent_[at(u)] = p;
    subtree_[at(u)] = 1;
    int best = 0;
    for (const int v : adj_[at(u)]) {
      if (v == p) continue;
      depth_[at(v)] = depth_[at(u)] + 1;
      measure(v, u);
      subtree_[at(u)] += subtree_[at(v)];
      if (subtree_[at(v)] > best) {
        best = subtree_[at(v)];
        heavy_[at(u)] = v;
      }
    }
  }

  // Gives the subtree of u consecutive positions, the heavy child's chain first.
  void number(int u, int head) {
    head_[at(u)] = head;
    pos_[at(u)] = next_pos_++;
    if (heavy_[at(u)] != 0) number(heavy_[at(u)], head);
    for (const int v : adj_[at(u)]) {
      if (v != parent_[at(u)] && v != heavy_[at(u)]) number(v, v);
    }
  }

  std::vector<std::vector<int>> adj_;
  std::vector<int> parent_, depth_, subtree_, heavy_, head_, pos_;
  int next_pos_ = 1;
};

struct Update {
  int w, x, y;
};
struct Query {
  int x, y, index;
};

// The header, read on the main thread, and the outcome the solver thread hands back.
struct Job {
  int a = 0, b = 0, c = 0;  // node, update and query counts
  int status = 0;           // exit status
};

// Prints a message and marks the run as failed.
void reject(Job& job, const char* message) {
  std::fprintf(stderr, "pathclear_baseline: %s\n", message);
  job.status = 1;
}

// Reads the rest of the input, replays the times and prints one answer per query.
void solve(Job& job) {
  const int a = job.a, b = job.b, c = job.c;
  const int n = std::max(a, 1);
  const auto valid = [n](int x) { return x >= 1 && x <= n; };

  Tree tree(n);
  for (int i = 1; i < a; ++i) {
    int x = 0, y = 0;
    if (!(std::cin >> x >> y) || !valid(x) || !valid(y)) return reject(job, "bad edge");
    tree.add_edge(x, y);
  }
  std::vector<std::vector<Update>> updates(kLastTime + 1);
  for (int i = 0; i < b; ++i) {
    int t = 0, w = 0, x = 0, y = 0;
    if (!(std::cin >> t >> w >> x >> y) || !valid(x) || !valid(y)) return reject(job, "bad update");
    if (t >= kFirstTime && t <= kLastTime) updates[static_cast<size_t>(t)].push_back({w, x, y});
  }
  std::vector<std::vector<Query>> queries(kLastTime + 1);
  for (int i = 0; i < c; ++i) {
    int t = 0, x = 0, y = 0;
    if (!(std::cin >> t >> x >> y) || !valid(x) || !valid(y)) return reject(job, "bad query");
    if (t >= kFirstTime && t <= kLastTime) queries[static_cast<size_t>(t)].push_back({x, y, i});
  }

  tree.build();
  SegmentTree marks(n);
  std::vector<char> yes(static_cast<size_t>(c), 0);  // queries never reached stay "NO"
  for (int t = kFirstTime; t <= kLastTime; ++t) {
    for (const Update& u : updates[static_cast<size_t>(t)]) {
      tree.for_each_range(u.x, u.y, [&](int lo, int hi) { marks.raise(lo, hi, u.w); });
    }
    for (const Query& q : queries[static_cast<size_t>(t)]) {
      int highest = 0;
      tree.for_each_range(q.x, q.y, [&](int lo, int hi) { highest = std::max(highest, marks.max(lo, hi)); });
      yes[static_cast<size_t>(q.index)] = highest < t;
    }
  }

  std::string out;
  out.reserve(static_cast<size_t>(c) * 4);
  for (const char answer : yes) out += answer ? "YES\n" : "NO\n";
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  std::cout.flush();
  if (!std::cout) reject(job, "write error");
}

// Thread entry: runs solve() on the Job passed in.
void* run(void* arg) {
  solve(*static_cast<Job*>(arg));
  return nullptr;
}

// Stack for the solver thread: the recursive walks go one call per tree level, and a
// path-shaped tree is as deep as its node count. Only the pages the recursion reaches are
// ever touched.
size_t stack_bytes(int n) {
  constexpr size_t kPerNode = 512;        // well above one frame of measure() or number()
  constexpr size_t kMargin = size_t{64} << 20;
  return kPerNode * static_cast<size_t>(std::max(n, 1)) + kMargin;
}

// Points std::cin at a file for as long as it lives.
class InputFile {
 public:
  // Opens path; ok() tells whether that worked.
  explicit InputFile(const char* path) : file_(path) {
    if (file_) saved_ = std::cin.rdbuf(file_.rdbuf());
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Gives std::cin its own buffer back.
  ~InputFile() {
    if (saved_ != nullptr) std::cin.rdbuf(saved_);
  }
  bool ok() const { return saved_ != nullptr; }  // true when std::cin reads the file

 private:
  std::ifstream file_;
  std::streambuf* saved_ = nullptr;
};

// Reads the header, then runs the solver on a thread whose stack fits the deepest tree.
int run_solver() {
  Job job;
  if (!(std::cin >> job.a >> job.b >> job.c) || job.a < 0 || job.b < 0 || job.c < 0) {
    reject(job, "bad header");
    return job.status;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (const int err = pthread_attr_setstacksize(&attr, stack_bytes(job.a)); err != 0) {
    std::fprintf(stderr, "pathclear_baseline: cannot size the solver stack: %s\n", std::strerror(err));
    return 2;
  }
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, run, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "pathclear_baseline: cannot start the solver thread: %s\n", std::strerror(err));
    return 2;
  }
  pthread_join(thread, nullptr);
  return job.status;
}

}  // namespace

// Reads FILE, or standard input when it is missing or "-", and prints the answers.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  if (argc > 2) {
    std::fprintf(stderr, "usage: pathclear_baseline [FILE]\n");
    return 2;
  }
  if (argc == 2 && std::string(argv[1]) != "-") {
    const InputFile input(argv[1]);
    if (!input.ok()) {
      std::fprintf(stderr, "pathclear_baseline: cannot open %s\n", argv[1]);
      return 2;
    }
    return run_solver();
  }
  return run_solver();
}
