// Events kept on disk: what goes in comes back by span of times, nothing is left in the
// directory, and a directory that cannot take the events stops the run with one line.
#include "engine/spill.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace pathclear {
namespace {

bool empty_directory(const std::filesystem::path& dir) {
  return std::filesystem::directory_iterator(dir) == std::filesystem::directory_iterator();
}

// Random events at every time and outside the sweep's, added one by one, come back span by
// span: each span's updates and queries in the order added, at its own times only, and
// none outside the sweep's times; the file is gone from the directory from the start.
TEST(Spill, GivesBackEachSpanInOrder) {
  const test::TempDir dir("spill");
  std::mt19937 rng(31);
  for (const size_t spans : {size_t{1}, size_t{7}, size_t{512}}) {
    SCOPED_TRACE(std::to_string(spans) + " spans");
    Spill spill(dir.path().string(), spans, 3);
    EXPECT_TRUE(empty_directory(dir.path()));
    std::vector<Update> updates;
    std::vector<SpilledQuery> queries;
    for (int i = 0; i < 5000; ++i) {
      const auto t = static_cast<int32_t>(rng() % (kLastTime + 3)) - 1;  // -1 .. kLastTime + 1
      if (i % 2 == 0) {
        const Update u{t, P{static_cast<int32_t>(i), 2, 3}};
        spill.add(u);
        if (in_sweep(t)) updates.push_back(u);
      } else {
        const Query q{t, static_cast<int32_t>(i), 5};
        spill.add(q, i);
        if (in_sweep(t)) queries.push_back({q, i});
      }
    }
    spill.finish();
    EXPECT_TRUE(empty_directory(dir.path()));
    EXPECT_GT(spill.bytes(), 0u);
    size_t updates_back = 0;
    size_t queries_back = 0;
    for (size_t k = 0; k < spill.spans(); ++k) {
      Table<Update> got_updates;
      Table<SpilledQuery> got_queries;
      spill.read_span(k, got_updates, got_queries);
      ASSERT_EQ(got_updates.size(), spill.updates_in(k));
      ASSERT_EQ(got_queries.size(), spill.queries_in(k));
      const int32_t first = spill.first_time(k);
      const int32_t last = k + 1 < spill.spans() ? spill.first_time(k + 1) - 1 : kLastTime;
      std::vector<Update> want_updates;
      for (const Update& u : updates) {
        if (u.t >= first && u.t <= last) want_updates.push_back(u);
      }
      std::vector<SpilledQuery> want_queries;
      for (const SpilledQuery& q : queries) {
        if (q.query.t >= first && q.query.t <= last) want_queries.push_back(q);
      }
      ASSERT_EQ(got_updates.size(), want_updates.size()) << "span " << k;
      for (size_t i = 0; i < want_updates.size(); ++i) {
        ASSERT_EQ(got_updates[i].t, want_updates[i].t) << "span " << k;
        ASSERT_EQ(got_updates[i].p.fr, want_updates[i].p.fr) << "span " << k;
      }
      ASSERT_EQ(got_queries.size(), want_queries.size()) << "span " << k;
      for (size_t i = 0; i < want_queries.size(); ++i) {
        ASSERT_EQ(got_queries[i].ordinal, want_queries[i].ordinal) << "span " << k;
        ASSERT_EQ(got_queries[i].query.t, want_queries[i].query.t) << "span " << k;
      }
      updates_back += got_updates.size();
      queries_back += got_queries.size();
    }
    EXPECT_EQ(updates_back, updates.size());
    EXPECT_EQ(queries_back, queries.size());
    EXPECT_EQ(spill.first_time(0), kFirstTime);
  }
}

// Sets $TMPDIR for as long as it lives, then puts back what was there.
class TmpdirSet {
 public:
  explicit TmpdirSet(const std::string& dir) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  TmpdirSet(const TmpdirSet&) = delete;
  TmpdirSet& operator=(const TmpdirSet&) = delete;
  ~TmpdirSet() {
    if (had_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Every gate open and the events spilled: a directory that cannot take the events stops the
// run with one line and status 2, having written no answer, whether it is missing or fills
// up (a small tmpfs, where the machine lets the test mount one); one that can is left as
// it was, and the input answered.
TEST(Spill, ADirectoryThatCannotTakeTheEventsStopsTheRun) {
  SizeGates spilled = kAllGatesOpen;
  spilled.plan.spill_from = 1;
  std::string input = "3 400 1\n1 2\n2 3\n";
  for (int i = 0; i < 400; ++i) input += std::to_string(1 + i % 50) + " 60 1 3\n";
  input += "70 1 3\n";
  const test::TempDir dir("spill-full");
  {
    const TmpdirSet missing("/nonexistent-pathclear-dir");
    const test::RunResult r = test::run_program(input, {}, test::Feed::kFile, spilled);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "pathclear: cannot make a file to spill the events to in "
              "/nonexistent-pathclear-dir: No such file or directory\n");
  }
  const std::string small = (dir.path() / "small").string();
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k") == 0) {
    const TmpdirSet full(small);
    const test::RunResult r = test::run_program(input, {}, test::Feed::kFile, spilled);
    ::umount(small.c_str());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("pathclear: cannot spill the events to " + small +
                                  ": No space left on device (after "))
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  } else {
    std::cout << "[          ] no tmpfs could be mounted: the full disk is not tried\n";
  }
  std::filesystem::remove(small);
  const TmpdirSet room(dir.path().string());
  const test::RunResult r = test::run_program(input, {}, test::Feed::kPipe, spilled);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "YES\n");
  EXPECT_TRUE(empty_directory(dir.path()));
}

}  // namespace
}  // namespace pathclear
