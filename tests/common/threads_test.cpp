/*
 * Checks that split_over_ranges hands out each item exactly once across threads, and that a
 * NamedThread carries its name, joins on destruction or runs on after detach. Results are read
 * without a lock only after the threads have been joined or the split has returned.
 */
#include "common/threads.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velmor {
namespace {

// Linux limits a thread name to 16 bytes, the closing zero included.
std::string current_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(SplitOverRanges, CoversEveryItemOnceWhateverTheCounts) {
  struct Case {
    std::size_t count, threads;
  };
  // Counts of 0 and thread counts of 0 are valid: the callback must still run on the calling
  // thread, with an empty range when there are no items.
  const Case cases[] = {{0, 1}, {0, 4}, {1, 8}, {7, 3}, {8, 8}, {9, 8}, {100, 1}, {1000, 7}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items on " << c.threads);
    // Ranges run at the same time, so the counters are atomic; the set and the range count are
    // guarded by the mutex.
    std::vector<std::atomic<int>> seen(c.count);
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    std::size_t ranges = 0;
    split_over_ranges(c.count, c.threads, "velmor-test", [&](std::size_t begin, std::size_t end) {
      ASSERT_LE(begin, end);
      ASSERT_LE(end, c.count);
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
      std::lock_guard lock(mutex);
      ran_on.insert(std::this_thread::get_id());
      ++ranges;
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i], 1) << "item " << i;
    EXPECT_LE(ranges, std::max<std::size_t>(c.threads, 1));
    EXPECT_EQ(ran_on.size(), ranges);  // each range on a thread of its own, the caller's among them
    EXPECT_TRUE(ran_on.contains(std::this_thread::get_id()));
  }
}

TEST(NamedThread, RunsNamedAndJoinsWhenItGoes) {
  std::string seen;
  std::atomic<bool> done{false};
  {
    // The 23-character name is cut to its first 15, "velmor-a-very-l".
    auto thread = NamedThread::start("velmor-a-very-long-name", [&] {
      seen = current_name();
      done = true;
    }, 256 * 1024);
    ASSERT_TRUE(thread.has_value());
    EXPECT_TRUE(thread->joinable());
    // Moving hands the thread over, so the join happens when `moved` is destroyed at the end of
    // this block. Only after that may `seen`, a plain string, be read.
    NamedThread moved = std::move(*thread);
    EXPECT_FALSE(thread->joinable());
  }
  EXPECT_TRUE(done);  // joined as it went
  EXPECT_EQ(seen, "velmor-a-very-l");
}

TEST(NamedThread, ADetachedThreadRunsOnByItself) {
  std::atomic<bool> done{false};
  auto thread = NamedThread::start("velmor-detach", [&] { done = true; });
  ASSERT_TRUE(thread.has_value());
  thread->detach();
  EXPECT_FALSE(thread->joinable());
  // There is no join to wait on, so the flag is polled, up to 10000 times with a pause of 1 ms.
  for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace velmor
