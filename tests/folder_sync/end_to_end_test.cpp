#include <gtest/gtest.h>

#include "commands/folders.hpp"
#include "folder_sync/harness.hpp"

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

}  // namespace
}  // namespace velmor
