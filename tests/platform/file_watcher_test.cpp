/*
 * Exercises FileWatcher against real folders: what it reports for writes, new folders, renames,
 * removals and links, and how it shuts down. Most tests share WatcherFixture, where the watcher's
 * callback fills Seen while the test changes files in a TempTree and waits on Seen for paths to
 * appear. To show that something was not reported, a test first calls settle, which writes a
 * sentinel file and waits for it, and only then looks at the record. The last two tests create
 * their own watcher.
 */
#include "platform/file_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "folder_sync/temp_tree.hpp"

namespace velmor {
namespace {

using testing::TempTree;

// What a consumer learns: each reported path, and for a new folder what a walk of it found at the
// moment the event was handled (files written before its watch existed are found that way).
class Seen {
 public:
  // The callback keeps a pointer to this object, so a Seen has to outlive the watcher it is given
  // to. A delivery without an event records nothing but still wakes the waiters.
  WatchHandler handler() {
    return [this](const WatchDelivery& d) {
      std::lock_guard lock(mutex_);
      if (d) {
        events_.push_back(*d);
        paths_.push_back(d->path);
        // The walk runs under the lock, so a waiter sees the folder together with what was found
        // in it.
        if (d->kind == WatchKind::create) list_into(d->path);
      }
      changed_.notify_all();
    };
  }

  // Waits for the path to be seen; the timeout only keeps a broken build from hanging.
  bool wait_for(const std::string& path) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return contains(path); });
  }

  bool saw(const std::string& path) {
    std::lock_guard lock(mutex_);
    return contains(path);
  }

  // Every event reported so far whose path starts with `prefix`.
  std::vector<WatchEvent> events_under(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::vector<WatchEvent> out;
    for (const auto& e : events_) {
      if (e.path.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }

 private:
  bool contains(const std::string& path) const { return std::find(paths_.begin(), paths_.end(), path) != paths_.end(); }

  // Recurses only into entries typed DT_DIR, so a link to a folder is recorded but not entered.
  // These paths go into paths_ alone: wait_for and saw find them, events_under does not.
  void list_into(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      paths_.push_back(folder + "/" + name);
      if (e->d_type == DT_DIR) list_into(folder + "/" + name);
    }
    ::closedir(dir);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
  std::vector<std::string> paths_;
};

struct WatcherFixture : ::testing::Test {
  TempTree tree;
  Seen seen;
  // Declared after seen and so destroyed before it, which keeps the callback's target alive while
  // the watcher is dropped.
  std::unique_ptr<FileWatcher> watcher;
  std::string root;

  // A second call adds another root to the same watcher and overwrites root.
  void watch(const std::string& relative = "root") {
    root = tree.dir(relative);
    if (!watcher) watcher = std::move(FileWatcher::create(seen.handler()).value());
    ASSERT_TRUE(watcher->add_recursive(tree.path(relative)).has_value());
  }
  // Events arrive in order, so once a later write is seen, nothing earlier is still on its way.
  void settle(const std::string& relative = "root/sentinel") {
    // Static, so the number keeps rising across tests and each sentinel gets a new name within the
    // run.
    static int n = 0;
    std::string path = tree.file(relative + std::to_string(n++));
    ASSERT_TRUE(seen.wait_for(path));
  }
};

TEST_F(WatcherFixture, AFileCopiedInPiecesIsReportedAsItGrows) {
  watch();
  const std::string path = root + "/song.mp3";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 3; ++i) out << std::string(4096, 'a') << std::flush;
  }
  settle();
  auto events = seen.events_under(path);
  ASSERT_FALSE(events.empty());
  // The first event must be the creation and the last a modification; how many come between is
  // left open.
  EXPECT_EQ(events.front().kind, WatchKind::create);
  EXPECT_EQ(events.back().kind, WatchKind::modify);
}

TEST_F(WatcherFixture, NewSubFoldersAreWatchedAtOnce) {
  watch();
  tree.file("root/new/a.mp3");
  tree.file("root/new/deeper/still/b.mp3");
  EXPECT_TRUE(seen.wait_for(root + "/new/a.mp3"));
  EXPECT_TRUE(seen.wait_for(root + "/new/deeper/still/b.mp3"));
  // And later writes inside them are events of their own.
  tree.file("root/new/deeper/still/c.mp3");
  EXPECT_TRUE(seen.wait_for(root + "/new/deeper/still/c.mp3"));
}

TEST_F(WatcherFixture, HiddenSubFoldersAreWatched) {
  // One hidden folder exists before the watch starts and the other is made after it, covering both
  // ways a folder comes to be watched.
  tree.dir("root/.existing");
  watch();
  tree.file("root/.existing/a.mp3");
  tree.dir("root/.later");
  tree.file("root/.later/b.mp3");
  EXPECT_TRUE(seen.wait_for(root + "/.existing/a.mp3"));
  EXPECT_TRUE(seen.wait_for(root + "/.later/b.mp3"));
}

TEST_F(WatcherFixture, ARenamedFolderReportsUnderItsNewNameAndAFolderMovedOutIsForgotten) {
  tree.file("root/old/a.mp3");
  watch();
  std::filesystem::rename(tree.path("root/old"), tree.path("root/renamed"));
  tree.file("root/renamed/b.mp3");
  EXPECT_TRUE(seen.wait_for(root + "/renamed/b.mp3"));

  // After the move out, writing c.mp3 must not show up under the folder's last name inside the
  // root.
  TempTree outside;
  std::filesystem::rename(tree.path("root/renamed"), outside.path("moved"));
  outside.file("moved/c.mp3");
  settle();
  for (const auto& e : seen.events_under(root + "/old/")) ADD_FAILURE() << "stale path " << e.path;
  EXPECT_FALSE(seen.saw(root + "/renamed/c.mp3"));
}

TEST_F(WatcherFixture, ARemovedRootEndsQuietlyAndOtherRootsGoOn) {
  tree.file("a/x.mp3");
  watch("a");
  // Copied because the next watch call overwrites root.
  const std::string a = root;
  watch("b");
  std::filesystem::remove_all(a);
  EXPECT_TRUE(seen.wait_for(a));
  tree.file("a/again.mp3");  // recreated: not watched until the next rebuild
  settle("b/sentinel");
  EXPECT_FALSE(seen.saw(a + "/again.mp3"));
}

TEST_F(WatcherFixture, ReadingAndLinkedFoldersAreNotReported) {
  TempTree outside;
  outside.file("inside-link.mp3");
  tree.file("root/existing.mp3", 100);
  tree.link("root/linked", outside.root().string());
  watch();
  {
    std::ifstream in(tree.path("root/existing.mp3"), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.size(), 100u);
  }
  tree.link("root/linked-later", outside.root().string());
  // Rewriting one file and adding another behind the links must produce no event beneath either
  // link's path.
  outside.file("inside-link.mp3", 20);
  outside.file("new-behind-link.mp3");
  settle();
  EXPECT_TRUE(seen.events_under(root + "/existing.mp3").empty());
  EXPECT_TRUE(seen.events_under(root + "/linked/").empty());
  EXPECT_TRUE(seen.events_under(root + "/linked-later/").empty());
  EXPECT_TRUE(seen.saw(root + "/linked-later"));  // the link itself appeared
}

TEST_F(WatcherFixture, DroppingWaitsForTheCallbackInProgress) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false, returned = false;
  auto created = FileWatcher::create([&](const WatchDelivery&) {
    std::unique_lock lock(m);
    // Only the first delivery blocks; later ones return at once.
    if (entered) return;
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    returned = true;
  });
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<FileWatcher> w = std::move(*created);
  root = tree.dir("root");
  ASSERT_TRUE(w->add_recursive(root).has_value());
  tree.file("root/a.mp3");
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  bool returned_before_drop_ended = false;
  // Dropped on its own thread because reset has to block while the callback waits for release. If
  // reset came back before the callback ended, returned could still be false when read here under
  // the lock.
  std::thread dropper([&] {
    w.reset();
    std::lock_guard lock(m);
    returned_before_drop_ended = returned;
  });
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  dropper.join();
  EXPECT_TRUE(returned_before_drop_ended);
}

TEST(FileWatcher, AMissingRootCannotBeAdded) {
  TempTree tree;
  auto w = FileWatcher::create([](const WatchDelivery&) {}).value();
  auto added = w->add_recursive(tree.path("missing"));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velmor
