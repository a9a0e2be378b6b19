#include "common/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velmor {
namespace {

// Jobs that wait for a release: at most the pool's bound run at once, the others wait their turn,
// every one runs, each on a named pool thread, and the pool's end waits for all of them.
TEST(BlockingPool, RunsEveryJobWithAtMostItsBoundAtOnce) {
  constexpr std::size_t kBound = 3, kJobs = 10;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::size_t running = 0, most = 0, done = 0, named = 0;
  {
    BlockingPool pool(kBound);
    for (std::size_t i = 0; i < kJobs; ++i)
      pool.spawn([&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock lock(mutex);
        named += std::string(name) == "velmor-blocking";
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        --running;
        ++done;
      });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == kBound; }));
      released = true;
      changed.notify_all();
    }
  }
  EXPECT_EQ(done, kJobs);
  EXPECT_EQ(most, kBound);
  EXPECT_EQ(named, kJobs);
}

}  // namespace
}  // namespace velmor
