#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/folders.hpp"
#include "folder_sync/candidates.hpp"
#include "folder_sync/harness.hpp"
#include "platform/uptime.hpp"

namespace velmor {
namespace {

// The real worker thread and the real watcher: a file written into a synced folder reaches the
// pages as "folder-sync://file" with nothing driven by hand.
TEST(FolderSyncEndToEnd, ANewFileIsAnnouncedByTheWorkerThread) {
  // The worker outlives the test (it runs until the process ends), and so must what it emits to.
  static auto* events = new testing::RecordingEmitter;
  testing::TempTree tree;
  const std::string music = tree.dir("Music");
  FolderSyncState state;
  AppHandle app;
  app.events = events;
  app.paths = {tree.path("data"), tree.path("cache")};
  ASSERT_TRUE(folder_sync_start(app, state, "ab").has_value());
  ASSERT_TRUE(folder_sync_add(app, state, "ab", music, false).has_value());
  tree.file("Music/new song.mp3", 1000);

  auto event = events->wait_for("folder-sync://file");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->dump(), "{\"path\":\"" + music + "/new song.mp3\",\"name\":\"new song.mp3\",\"size\":1000}");
  auto bytes = folder_sync_read(state, music + "/new song.mp3");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::get<RawFile>(*bytes).size, 1000u);
  folder_sync_stop(state);
}

// At rest the worker thread runs no cycle (each cycle reads the clock once), so it does not wake
// the computer every second; an approval with nothing else stirs it for the one cycle that clears
// the approval, and it is at rest again after.
TEST(FolderSyncEndToEnd, TheWorkerThreadSleepsAtRest) {
  using namespace std::chrono_literals;
  static auto* events = new testing::RecordingEmitter;
  auto readings = std::make_shared<std::atomic<int>>(0);
  auto shared = std::make_shared<SharedFolderSync>([readings] {
    ++*readings;
    return uptime_now();
  });
  ASSERT_TRUE(start_worker_thread(events, shared).has_value());
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(readings->load(), 0);

  {
    std::lock_guard lock(shared->mutex);
    shared->record.approved = true;
    shared->stirred.notify_one();
  }
  bool cleared = false;
  for (int i = 0; i < 100 && !cleared; ++i) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(shared->mutex);
    cleared = !shared->record.approved;
  }
  EXPECT_TRUE(cleared);
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(readings->load(), 1);
}

// Six files copied in together, the first a moment before the rest, are asked about as one batch
// however the moment falls: the thread woken by the first keeps its cycles on its own grid rather
// than timing them from that file, which would find it stable one cycle before the others.
TEST(FolderSyncEndToEnd, ABatchWakingTheWorkerThreadIsAskedAboutAsOne) {
  using namespace std::chrono_literals;
  static auto* events = new testing::RecordingEmitter;
  testing::TempTree tree;
  const std::string music = tree.dir("Music");
  auto last_reading = std::make_shared<std::atomic<std::int64_t>>(0);
  auto shared = std::make_shared<SharedFolderSync>([last_reading] {
    auto now = uptime_now();
    *last_reading = now.count();
    return now;
  });
  {
    std::lock_guard lock(shared->mutex);
    shared->record.user_id = "u";
    shared->record.config.folders = {music};
  }
  ASSERT_TRUE(start_worker_thread(events, shared).has_value());
  // An approval with nothing else runs one cycle: it shows where the thread's seconds fall.
  {
    std::lock_guard lock(shared->mutex);
    shared->record.approved = true;
    shared->stirred.notify_one();
  }
  for (int i = 0; i < 600 && *last_reading == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(last_reading->load(), 0);
  // Half a second past that cycle, the first file, and 30 ms later the other five.
  std::this_thread::sleep_for(SyncInstant(*last_reading) + 500ms - uptime_now());
  auto put = [&](const std::string& name) {
    std::string file = tree.file("Music/" + name, 100);
    std::lock_guard lock(shared->mutex);
    consider_sync_candidate(*shared, file);
  };
  put("1.mp3");
  std::this_thread::sleep_for(30ms);
  for (const char* name : {"2.mp3", "3.mp3", "4.mp3", "5.mp3", "6.mp3"}) put(name);

  auto confirm = events->wait_for("folder-sync://confirm");
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ((*confirm)["count"], 6);
  EXPECT_TRUE(events->payloads("folder-sync://file").empty());
  std::lock_guard lock(shared->mutex);
  shared->record = FolderSyncShared{};
}

}  // namespace
}  // namespace velmor
