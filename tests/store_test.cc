#include "engine/store.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "address_sanitizer.h"
#include "case_name.h"

namespace pathclear {
namespace {

constexpr int32_t kWide = 100000;

// One operation in a scripted case: a raise (lo, hi, val) or a check that get(lo, hi) == val.
struct Step {
  bool raise;
  int32_t lo;
  int32_t hi;
  int32_t val;
};

struct ScriptCase {
  const char* name;
  int32_t size;
  std::vector<Step> steps;
};

// A failing case is shown by its name.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class StoreScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(StoreScript, RaisesThenReads) {
  const ScriptCase& c = GetParam();
  Store store(c.size);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    if (s.raise) {
      store.go(s.lo, s.hi, s.val);
    } else {
      EXPECT_EQ(store.get(s.lo, s.hi), s.val) << "step " << i << ": get " << s.lo << ".." << s.hi;
    }
  }
}

constexpr bool R = true;   // raise
constexpr bool G = false;  // get and compare

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreScript,
    ::testing::Values(
        ScriptCase{"fresh_store_reads_zero", kWide, {{G, 1, kWide, 0}, {G, 7, 7, 0}, {G, 9, 8, 0}}},
        ScriptCase{"single_position", kWide,
                   {{R, 3, 3, 5}, {G, 1, kWide, 5}, {G, 4, 4, 0}, {G, 2, 2, 0}, {G, 3, 3, 5}}},
        // A raise over a node that already holds a larger maximum must still lift the
        // positions under it that are lower.
        ScriptCase{"raise_under_larger_maximum", kWide,
                   {{R, 4, 4, 10}, {R, 3, 4, 5}, {G, 3, 3, 5}, {G, 4, 4, 10}}},
        ScriptCase{"larger_raise_covers_both", kWide,
                   {{R, 4, 4, 10}, {R, 3, 4, 12}, {G, 3, 3, 12}, {G, 4, 4, 12}}},
        ScriptCase{"whole_range_reaches_a_leaf", kWide,
                   {{R, 1, kWide, 7}, {G, 50, 50, 7}, {G, kWide, kWide, 7}, {G, 1, 1, 7}}},
        ScriptCase{"pending_raise_then_partial_raise", 16,
                   {{R, 1, 16, 3}, {R, 5, 6, 9}, {G, 5, 5, 9}, {G, 7, 7, 3}, {G, 1, 4, 3},
                    {G, 1, 16, 9}}},
        ScriptCase{"empty_range_and_non_positive_values", 8,
                   {{R, 5, 4, 9}, {R, 1, 8, 0}, {R, 1, 8, -4}, {G, 1, 8, 0}}},
        ScriptCase{"one_position_store", 1, {{G, 1, 1, 0}, {R, 1, 1, 4}, {G, 1, 1, 4}}}),
    test::CaseName());

// Cuts 1..size into chains at random; returns the first position of each chain.
std::vector<int32_t> random_heads(int32_t size, std::mt19937& rng) {
  std::vector<int32_t> heads = {1};
  for (int32_t p = 2; p <= size; ++p) {
    if (rng() % 3 == 0) heads.push_back(p);
  }
  return heads;
}

// Where the store switches from plain marks to a tree: every chain a tree, chains of one or two
// plain, the program's own gate, and every chain plain however long.
constexpr int32_t kPlainChains[] = {0, 2, SizeGates{}.sweep.plain_chain, 1 << 30};

// Every range of every chain, on every small size, against a plain array of marks; both the
// maximum and the threshold test, whose early stop must not change its answer.
TEST(StoreExhaustive, EveryRangeMatchesPlainArray) {
  std::mt19937 rng(12345);
  for (const int32_t plain_chain : kPlainChains) {
    SCOPED_TRACE("plain chains up to " + std::to_string(plain_chain));
    for (int32_t size = 1; size <= 20; ++size) {
      for (int round = 0; round < 20; ++round) {
        const std::vector<int32_t> heads = round == 0 ? std::vector<int32_t>{1} : random_heads(size, rng);
        Store store(size, heads, plain_chain);
        std::vector<int32_t> plain(static_cast<size_t>(size) + 1, 0);
        const auto chain_end = [&](size_t k) {
          return k + 1 < heads.size() ? heads[k + 1] - 1 : size;
        };
        for (int op = 0; op < 3 * size; ++op) {
          const size_t chain = rng() % heads.size();
          int32_t lo = std::uniform_int_distribution<int32_t>(heads[chain], chain_end(chain))(rng);
          int32_t hi = std::uniform_int_distribution<int32_t>(heads[chain], chain_end(chain))(rng);
          if (lo > hi) std::swap(lo, hi);
          const int32_t val = std::uniform_int_distribution<int32_t>(-1, 9)(rng);
          if (op % 2 == 0) {
            store.go(lo, hi, val);
          } else {
            store.go(heads[chain], lo, hi, val);
          }
          for (int32_t p = lo; p <= hi; ++p) {
            plain[static_cast<size_t>(p)] = std::max(plain[static_cast<size_t>(p)], val);
          }
          for (size_t k = 0; k < heads.size(); ++k) {
            for (int32_t ql = heads[k]; ql <= chain_end(k); ++ql) {
              int32_t expect = 0;
              for (int32_t qr = ql; qr <= chain_end(k); ++qr) {
                expect = std::max(expect, plain[static_cast<size_t>(qr)]);
                ASSERT_EQ(store.get(ql, qr), expect)
                    << "size " << size << " round " << round << " op " << op << " get " << ql << ".." << qr;
                ASSERT_EQ(store.head_of(ql), heads[k]);
                for (int32_t t = std::max(1, expect - 1); t <= expect + 1; ++t) {
                  ASSERT_EQ(store.reaches(heads[k], ql, qr, t), expect >= t)
                      << "size " << size << " reaches " << ql << ".." << qr << " t " << t;
                }
              }
            }
          }
        }
      }
    }
  }
}

// Long chains, whose trees have several levels, against a plain array: random raises and
// reads over ranges of every length, with chains cut so that level and fan edges fall at
// every kind of place (lengths just under, at and over powers of the fan-out).
TEST(StoreRandom, LongChainsMatchPlainArray) {
  std::mt19937 rng(4242);
  constexpr int32_t f = Store::kFan;
  const std::vector<std::vector<int32_t>> cuts = {{SizeGates{}.sweep.plain_chain + 1},
                                                  {f * f - 1, f * f, f * f + 1},
                                                  {f, f + 1, 2 * f + 1},
                                                  {f * f * f - 1, f * f * f, f * f * f + 1},
                                                  {5000, 1, 300},
                                                  {70000}};
  for (const int32_t plain_chain : kPlainChains) {
    SCOPED_TRACE("plain chains up to " + std::to_string(plain_chain));
    for (const std::vector<int32_t>& lengths : cuts) {
      std::vector<int32_t> heads;
      int32_t size = 0;
      for (const int32_t length : lengths) {
        heads.push_back(size + 1);
        size += length;
      }
      Store store(size, heads, plain_chain);
      std::vector<int32_t> plain(static_cast<size_t>(size) + 1, 0);
      const auto random_range = [&](size_t chain) {
        const int32_t first = heads[chain];
        const int32_t last = first + lengths[chain] - 1;
        // Mostly short ranges near either end or anywhere, sometimes the whole chain.
        int32_t lo = std::uniform_int_distribution<int32_t>(first, last)(rng);
        int32_t hi = rng() % 4 == 0 ? std::uniform_int_distribution<int32_t>(first, last)(rng)
                                    : std::min(last, lo + static_cast<int32_t>(rng() % 40));
        if (rng() % 16 == 0) lo = first;
        if (rng() % 16 == 0) hi = last;
        if (lo > hi) std::swap(lo, hi);
        return std::pair{lo, hi};
      };
      for (int op = 0; op < 3000; ++op) {
        const size_t chain = rng() % heads.size();
        const auto [lo, hi] = random_range(chain);
        if (op % 2 == 0) {
          const int32_t val = std::uniform_int_distribution<int32_t>(1, 1000)(rng);
          store.go(heads[chain], lo, hi, val);
          for (int32_t p = lo; p <= hi; ++p) {
            plain[static_cast<size_t>(p)] = std::max(plain[static_cast<size_t>(p)], val);
          }
          continue;
        }
        const int32_t expect = *std::max_element(plain.begin() + lo, plain.begin() + hi + 1);
        ASSERT_EQ(store.get(lo, hi), expect) << "chain of " << lengths[chain] << ": get " << lo << ".." << hi;
        for (const int32_t t : {1, expect, expect + 1, std::max(1, expect / 2)}) {
          ASSERT_EQ(store.reaches(heads[chain], lo, hi, std::max(1, t)), expect >= std::max(1, t))
              << "chain of " << lengths[chain] << ": reaches " << lo << ".." << hi << " t " << t;
        }
      }
    }
  }
}

// Marks handed on from store to store: each store's marks become the running maximum of
// the stores before it, over slices of positions cut where carry() allows, in any order;
// afterwards every read agrees with a plain array of those marks, and raises go on
// correctly from them.
TEST(StoreCarry, HandsOnTheRunningMaximum) {
  std::mt19937 rng(2027);
  constexpr int32_t f = Store::kFan;
  const std::vector<std::vector<int32_t>> cuts = {{1, 2, 3, 1, 5},
                                                  {f * f + 3},
                                                  {3, f * f * f + 1, f + 1, 2},
                                                  {f - 1, f, f + 1, 2 * f, 9 * f + 5}};
  for (const int32_t plain_chain : kPlainChains) {
    for (const std::vector<int32_t>& lengths : cuts) {
      SCOPED_TRACE("plain chains up to " + std::to_string(plain_chain) + ", " +
                   std::to_string(lengths.size()) + " chains from " + std::to_string(lengths[0]));
      std::vector<int32_t> heads;
      int32_t size = 0;
      for (const int32_t length : lengths) {
        heads.push_back(size + 1);
        size += length;
      }
      constexpr size_t kStores = 3;
      std::vector<std::unique_ptr<Store>> stores;
      std::vector<std::vector<int32_t>> plain(kStores, std::vector<int32_t>(idx(size) + 1, 0));
      for (size_t k = 0; k < kStores; ++k) {
        stores.push_back(std::make_unique<Store>(size, heads, plain_chain));
        for (int op = 0; op < 60; ++op) {
          const size_t chain = rng() % heads.size();
          const int32_t head = heads[chain];
          const int32_t last = head + lengths[chain] - 1;
          const int32_t lo = op % 5 == 0 ? head : std::uniform_int_distribution<int32_t>(head, last)(rng);
          const int32_t hi = std::min(last, lo + static_cast<int32_t>(rng() % 30));
          const int32_t val = std::uniform_int_distribution<int32_t>(1, 1000)(rng);
          stores[k]->go(head, lo, hi, val);
          for (int32_t p = lo; p <= hi; ++p) plain[k][idx(p)] = std::max(plain[k][idx(p)], val);
        }
      }
      // Carried in from before: a few marks already held.
      std::vector<int32_t> carried(idx(size), 0);
      for (int32_t& mark : carried) mark = rng() % 3 == 0 ? static_cast<int32_t>(rng() % 1200) : 0;
      std::vector<std::vector<int32_t>> expect(kStores + 1);
      expect[0].assign(carried.begin(), carried.end());
      for (size_t k = 0; k < kStores; ++k) {
        expect[k + 1] = expect[k];
        for (int32_t p = 1; p <= size; ++p) {
          expect[k + 1][idx(p) - 1] = std::max(expect[k][idx(p) - 1], plain[k][idx(p)]);
        }
      }
      // Slices at random bounds that carry() allows, gone over in a random order.
      std::vector<std::pair<int32_t, int32_t>> slices;
      for (int32_t first = 1; first <= size;) {
        const int32_t want = first + 1 + static_cast<int32_t>(rng() % 20);
        const int32_t next = stores[0]->carry_bound(std::min(want, size + 1));
        ASSERT_GT(next, first);
        slices.emplace_back(first, next - 1);
        first = next;
      }
      std::shuffle(slices.begin(), slices.end(), rng);
      for (const auto& [first, last] : slices) {
        for (const std::unique_ptr<Store>& store : stores) {
          store->carry(first, last, &carried[idx(first) - 1]);
        }
      }
      for (const std::unique_ptr<Store>& store : stores) store->settle();
      EXPECT_EQ(carried, expect[kStores]) << "marks carried out";
      for (size_t k = 0; k < kStores; ++k) {
        // Every range within a chain reads the marks the store was given.
        for (size_t chain = 0; chain < heads.size(); ++chain) {
          const int32_t first = heads[chain];
          const int32_t last = first + lengths[chain] - 1;
          for (int32_t lo = first; lo <= last; lo += 1 + lo % 5) {
            for (int32_t hi = lo; hi <= last; hi += 1 + hi % 7) {
              const int32_t most = *std::max_element(expect[k].begin() + (lo - 1),
                                                     expect[k].begin() + hi);
              ASSERT_EQ(stores[k]->get(lo, hi), most) << "store " << k << ": get " << lo
                                                      << ".." << hi;
            }
          }
        }
        // Raises go on from the marks handed on.
        const int32_t lo = std::max(1, size / 3);
        const int32_t head = stores[k]->head_of(lo);
        stores[k]->go(head, head, lo, 1500);
        ASSERT_EQ(stores[k]->get(head, lo), 1500);
        if (lo < size && stores[k]->head_of(lo + 1) == head) {
          ASSERT_EQ(stores[k]->get(lo + 1, lo + 1), expect[k][idx(lo)]);
        }
      }
    }
  }
}

// Raises of one time may be applied in any order: the marks come out the same.
TEST(StoreExhaustive, RaisesCommute) {
  std::mt19937 rng(777);
  constexpr int32_t kSize = 37;
  for (int round = 0; round < 200; ++round) {
    std::vector<Step> raises;
    for (int i = 0; i < 8; ++i) {
      int32_t lo = std::uniform_int_distribution<int32_t>(1, kSize)(rng);
      int32_t hi = std::uniform_int_distribution<int32_t>(1, kSize)(rng);
      if (lo > hi) std::swap(lo, hi);
      raises.push_back({R, lo, hi, std::uniform_int_distribution<int32_t>(1, 20)(rng)});
    }
    Store forward(kSize);
    Store shuffled(kSize);
    for (const Step& s : raises) forward.go(s.lo, s.hi, s.val);
    std::shuffle(raises.begin(), raises.end(), rng);
    for (const Step& s : raises) shuffled.go(s.lo, s.hi, s.val);
    for (int32_t p = 1; p <= kSize; ++p) ASSERT_EQ(forward.get(p, p), shuffled.get(p, p)) << "position " << p;
  }
}

// Bytes the process holds for its data: what its address space holds (large tables are
// mappings of their own), less the heap's space, plus what of the heap is handed out.
size_t memory_in_use() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  const struct mallinfo2 now = mallinfo2();
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) - now.arena + now.uordblks;
}

// bytes_for() is what the plan of the sweep charges a part's store at: it must be what a
// store takes. Two cells a position, four bytes a head, and a tree of 64-byte fans for
// each long chain: a chain of 100 positions has 13 fans at the bottom, 2 above, and 1 at the top.
TEST(StoreSize, BytesForIsWhatAStoreTakes) {
  EXPECT_EQ(Store::bytes_for(100, Store::kOneChain, 16), 800u + 4u + 16u * 64u);
  EXPECT_EQ(Store::bytes_for(100, Store::kOneChain, 100), 800u + 4u);
  struct Layout {
    const char* name;
    int32_t size;
    std::vector<int32_t> heads;
    int32_t plain_chain;
  };
  std::vector<int32_t> many_short_chains;
  for (int32_t head = 1; head <= 300000; head += 3) many_short_chains.push_back(head);
  std::vector<int32_t> mixed_chains = {1, 200000, 200002, 250000};
  const Layout layouts[] = {
      {"one long chain", 1000000, {1}, 16},
      {"short chains", 300000, many_short_chains, 16},
      {"long and short chains", 400000, mixed_chains, 16},
  };
  // AddressSanitizer's allocator keeps no count of its own.
  if (test::kAddressSanitizer) GTEST_SKIP() << "the allocator's own count is not kept";
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const size_t expected = Store::bytes_for(layout.size, layout.heads, layout.plain_chain);
    const size_t before = memory_in_use();
    const auto store = std::make_unique<Store>(layout.size, layout.heads, layout.plain_chain);
    const auto taken = static_cast<double>(memory_in_use() - before - sizeof(Store));
    // The allocator's rounding and its small caches: within a page for each of the three
    // tables.
    EXPECT_NEAR(taken, static_cast<double>(expected), 3 * 4096);
  }
}

}  // namespace
}  // namespace pathclear
