/*
 * Checks synced_file_for_track, which answers a track's path while the record and the disk agree.
 * The record must belong to the asking user, map the track to a path and list that path as
 * imported, and a file of the recorded size must exist there. Table rows start from a record that
 * meets all of this and then change it.
 */
#include "folder_sync/lookup.hpp"

#include <gtest/gtest.h>

#include "folder_sync/state.hpp"
#include "folder_sync/temp_tree.hpp"

namespace velmor {
namespace {

TEST(SyncedFileLookup, AnswersOnlyWhileAllFiveConditionsHold) {
  testing::TempTree tree;
  const std::string song = tree.file("Music/song.mp3", 10);
  // The target lies outside Music and has 4 bytes, so it cannot be confused with the 10-byte song.
  const std::string link = tree.link("Music/link.mp3", tree.file("target.mp3", 4));
  struct Case {
    const char* name;
    std::function<void(FolderSyncShared&)> change;
    const char* user;
    const char* track;
    std::optional<std::string> expected;
  };
  // User and track are compared with case, hence "AB" and "T" find nothing.
  const Case cases[] = {
      {"all hold", [](auto&) {}, "ab", "t", song},
      {"folder sync stopped", [](auto& r) { r.user_id.reset(); }, "ab", "t", std::nullopt},
      {"another user", [](auto&) {}, "AB", "t", std::nullopt},
      {"no such track", [](auto&) {}, "ab", "T", std::nullopt},
      {"path not imported", [](auto& r) { r.config.imported.clear(); }, "ab", "t", std::nullopt},
      {"file gone",
       [&](auto& r) {
         // Both maps get the new path, leaving the absent file as the sole reason for refusal.
         r.config.tracks["t"] = tree.path("Music/gone.mp3");
         r.config.imported[tree.path("Music/gone.mp3")] = 10;
       },
       "ab", "t", std::nullopt},
      {"size changed", [](auto& r) { r.config.imported.begin()->second = 11; }, "ab", "t", std::nullopt},
      {"a link to a file of the recorded size",
       [&](auto& r) {
         // The size checked is that of the link's target, yet the answer is the link's own path,
         // unresolved.
         r.config.tracks["t"] = link;
         r.config.imported[link] = 4;
       },
       "ab", "t", link},
  };
  for (const auto& c : cases) {
    // A new state for each row keeps one row's change from reaching the next.
    FolderSyncState state;
    {
      FolderSyncShared& r = state.shared->record;
      r.user_id = "ab";
      r.config.imported[song] = 10;
      r.config.tracks["t"] = song;
      c.change(r);
    }
    auto found = synced_file_for_track(state, c.user, c.track);
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.expected) << c.name;
  }

  // Edited in place with the same size: still answered; with its size back after a change: again.
  FolderSyncState state;
  state.shared->record.user_id = "ab";
  state.shared->record.config.imported[song] = 10;
  state.shared->record.config.tracks["t"] = song;
  // The record still says 10, so 12 bytes on disk are refused. The refusal leaves no trace: once
  // the size is 10 again, the same lookup succeeds.
  tree.file("Music/song.mp3", 12);
  EXPECT_FALSE(synced_file_for_track(state, "ab", "t"));
  tree.file("Music/song.mp3", 10);
  EXPECT_TRUE(synced_file_for_track(state, "ab", "t"));
}

}  // namespace
}  // namespace velmor
