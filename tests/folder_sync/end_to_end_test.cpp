#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/folders.hpp"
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

}  // namespace
}  // namespace velmor
