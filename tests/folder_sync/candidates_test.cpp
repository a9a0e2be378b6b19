/*
 * Pins down the rules that turn a path on disk into a file waiting for upload, using real files in
 * temporary trees. The first two tests are table checks on plain paths: which names count as
 * audio, and how paths compare. The walk tests then compare what scan_folder reports with the
 * sizes written beforehand. The fixture's tests pass paths to the candidate filter with a clock
 * set by hand, and look at the entries it leaves in pending. Folder validation comes last, with
 * its refusals and the path it hands back.
 */
#include "folder_sync/candidates.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "folder_sync/temp_tree.hpp"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using testing::TempTree;

// A trailing slash adds no component, so "/m/a.mp3/" still counts. A hidden parent folder doesn't
// matter, but a name that itself starts with a dot is refused, and so is one that isn't valid
// UTF-8 (the \xff byte).
TEST(AudioFileRule, ByTheLastComponentsExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"/m/a.mp3", true},     {"/m/a.MP3", true},       {"/m/a.Flac", true},   {"/m/a.AIF", true},
      {"/m/a.aiff", true},    {"/m/a.m4a", true},       {"/m/a.wav", true},    {"/m/a.aac", true},
      {"/m/x.y.mp3", true},   {"/m/.hidden/a.mp3", true}, {"/m/a.mp3/", true},
      {"/m/.a.mp3", false},   {"/m/.mp3", false},       {"/m/mp3", false},     {"/m/a.", false},
      {"/m/a.mp3.part", false}, {"/m/a.ogg", false},    {"/", false},          {"/m/..", false},
      {"/m/a.mp4", false},    {"/m/\xff.mp3", false},
  };
  for (auto [path, audio] : cases) EXPECT_EQ(is_audio_file(path), audio) << path;
}

TEST(SyncPaths, CompareByComponents) {
  EXPECT_EQ(SyncPath("/a/b"), SyncPath("/a//b"));
  EXPECT_EQ(SyncPath("/a/b"), SyncPath("/a/./b/"));
  // ".." stays a component of its own. If /a were a link, dropping "a/.." as text could name a
  // different file.
  EXPECT_NE(SyncPath("/a/b"), SyncPath("/a/../a/b"));
  // Paths that compare equal must hash alike, or a lookup in a hash container would miss an entry
  // stored under another spelling.
  EXPECT_EQ(SyncPathHash{}(SyncPath("/a/b")), SyncPathHash{}(SyncPath("//a/b/.")));
  EXPECT_LT(SyncPath("/a/b"), SyncPath("/a-b"));  // "-" sorts before "/" as text, not as components
  EXPECT_LT(SyncPath("/a"), SyncPath("/a/b"));
  EXPECT_LT(SyncPath("/a/b"), SyncPath("/ab"));

  // Whole components have to match, so /Music2 is not inside /Music although the text begins the
  // same way. A folder counts as inside itself, and ".." is not resolved, which leaves
  // /Music/../x.mp3 inside /Music.
  const std::tuple<const char*, const char*, bool> inside[] = {
      {"/Music/x.mp3", "/Music", true},  {"/Music", "/Music", true},       {"/Music2/x.mp3", "/Music", false},
      {"/Music/Live", "/Music/Li", false}, {"/Music//a/./x.mp3", "/Music/a/", true}, {"/x", "/", true},
      {"/Music/../x.mp3", "/Music", true}, {"Music/x", "/Music", false},
  };
  for (auto [path, folder, expected] : inside) EXPECT_EQ(path_inside(path, folder), expected) << path << " " << folder;

  EXPECT_EQ(last_component("/a/b.mp3"), "b.mp3");
  EXPECT_EQ(last_component("/a/b/"), "b");
  EXPECT_EQ(last_component("/"), "");
  EXPECT_EQ(last_component("/a/.."), "");
}

TEST(FolderWalk, ListsAudioFilesWithoutHiddenFoldersOrLinks) {
  TempTree tree;
  TempTree outside;
  outside.file("e.mp3", 3);
  const std::string root = tree.dir(".music");  // the folder itself is walked whatever its name
  tree.file(".music/a.mp3", 5);
  tree.file(".music/b.txt", 9);
  tree.file(".music/x.mp3.part", 9);
  tree.file(".music/sub/c.FLAC", 7);
  tree.file(".music/sub/deeper/d.wav", 0);
  tree.file(".music/.hidden/h.mp3", 1);
  tree.link(".music/linked-folder", outside.root().string());
  tree.link(".music/linked.mp3", outside.path("e.mp3"));
  // A pipe with an audio name is neither a folder nor a link, so it shows that the walk checks for
  // regular files and not just for the name.
  ASSERT_EQ(::mkfifo(tree.path(".music/pipe.mp3").c_str(), 0600), 0);

  std::vector<WalkEntry> found;
  scan_folder(root, found);
  // Compared as a set, because the order in which the walk meets the files is not part of what is
  // tested.
  std::set<std::pair<std::string, std::uint64_t>> got;
  for (auto& e : found) got.emplace(e.path, e.size);
  std::set<std::pair<std::string, std::uint64_t>> expected = {
      {root + "/a.mp3", 5}, {root + "/sub/c.FLAC", 7}, {root + "/sub/deeper/d.wav", 0}};
  EXPECT_EQ(got, expected);

  // A missing folder and a path to a plain file both add nothing, and neither throws.
  found.clear();
  scan_folder(tree.path("missing"), found);
  scan_folder(tree.path(".music/a.mp3"), found);
  EXPECT_TRUE(found.empty());
}

// Sizes run from 0 to 250 and start over, so a size credited to a neighbouring file shows up: file
// 250 lies in d5 with 250 bytes, file 251 in d6 with none.
TEST(FolderWalk, SizesOfALargeTreeAreEachFilesOwn) {
  TempTree tree;
  std::map<std::string, std::uint64_t> expected;
  for (int i = 0; i < 5000; ++i) {
    std::string rel = "d" + std::to_string(i % 7) + "/" + std::to_string(i) + ".mp3";
    expected[tree.file(rel, static_cast<std::size_t>(i % 251))] = static_cast<std::uint64_t>(i % 251);
  }
  std::vector<WalkEntry> found;
  scan_folder(tree.root().string(), found);
  std::map<std::string, std::uint64_t> got;
  for (auto& e : found) got[e.path] = e.size;
  EXPECT_EQ(got, expected);
}

// The clock lambda reads `now` through this, so a test moves time by assigning to it. The order of
// the members matters: `record` refers into `shared`, and `music` needs `tree`.
struct CandidateFixture : ::testing::Test {
  TempTree tree;
  SyncInstant now = 100s;
  SharedFolderSync shared{[this] { return now; }};
  FolderSyncShared& record = shared.record;
  std::string music = tree.dir("Music");

  void SetUp() override {
    record.user_id = "u";
    record.config.folders = {music};
  }
  bool pending(const std::string& path) const { return record.pending.contains(SyncPath(path)); }
};

TEST_F(CandidateFixture, OnlyUnknownRegularAudioFilesInsideSyncedFolders) {
  TempTree outside;
  struct Case {
    std::string path;
    bool candidate;
  };
  std::vector<Case> cases = {
      {tree.file("Music/new.mp3"), true},
      {tree.file("Music/.hidden/new.mp3"), true},  // the watcher sees inside hidden folders
      {tree.file("Music/empty.mp3", 0), true},
      {tree.file("Music/notes.txt"), false},
      {tree.file("Music2/beside.mp3"), false},
      {tree.file("Music/imported.mp3"), false},
      {tree.file("Music/skipped.mp3"), false},
      {tree.file("Music/flying.mp3"), false},
      {tree.file("Music/ready.mp3"), false},
      {tree.link("Music/link.mp3", outside.file("target.mp3")), false},
      {tree.path("Music/gone.mp3"), false},
      {tree.dir("Music/folder.mp3"), false},
      {tree.file("Music/\xff.mp3"), false},
      {tree.file("Music/\xff/ok-name.mp3"), false},
  };
  // Imported and skipped files are keyed by plain text, files in flight and ready by SyncPath. The
  // odd spellings "//" and "/./" check that those two are matched by components.
  record.config.imported[music + "/imported.mp3"] = 10;
  record.config.skipped[music + "/skipped.mp3"] = 3;
  record.in_flight.insert(SyncPath(music + "//flying.mp3"));
  record.ready[SyncPath(music + "/./ready.mp3")] = 10;
  for (const auto& c : cases) {
    consider_sync_candidate(shared, c.path);
    EXPECT_EQ(pending(c.path), c.candidate) << c.path;
  }
  EXPECT_EQ(record.pending.at(SyncPath(music + "/empty.mp3")).size, 0u);
}

// Seen with 10 bytes at 100s and again at 101s, the file keeps 100s. Grown to 15 bytes, it gets
// 102s, so a file still being copied goes on counting as freshly changed.
TEST_F(CandidateFixture, ASizeChangeRestartsTheClockAndARepeatDoesNot) {
  const std::string file = tree.file("Music/a.mp3", 10);
  consider_sync_candidate(shared, file);
  now = 101s;
  consider_sync_candidate(shared, file);
  EXPECT_EQ(record.pending.at(SyncPath(file)).changed_at, 100s);
  tree.append("Music/a.mp3", 5);
  now = 102s;
  consider_sync_candidate(shared, file);
  EXPECT_EQ(record.pending.at(SyncPath(file)).size, 15u);
  EXPECT_EQ(record.pending.at(SyncPath(file)).changed_at, 102s);
}

// The walk leaves out hidden folders, unlike a path handed straight to consider_sync_candidate, so
// b.mp3 is not offered here.
TEST_F(CandidateFixture, ScanningAFolderOffersWhatTheWalkFinds) {
  tree.file("Music/In/a.mp3");
  tree.file("Music/In/.hidden/b.mp3");
  tree.file("Music/In/c.txt");
  scan_folder_candidates(shared, tree.path("Music/In"));
  EXPECT_EQ(record.pending.size(), 1u);
  EXPECT_TRUE(pending(tree.path("Music/In/a.mp3")));
}

TEST(FolderValidation, RefusalsAndCanonicalPaths) {
  TempTree tree;
  const std::string music = tree.dir("Music");
  tree.dir("Music/Live");
  tree.dir("Music2");
  tree.dir("Other");
  tree.file("song.mp3");
  tree.link("to-music", music + "/Live");
  const std::vector<std::string> synced = {music};
  // Picks are resolved before they are compared: the link leads to Music/Live and "Other/../Music"
  // to Music, both already covered by the synced folder.
  const std::pair<std::string, FolderPickError> cases[] = {
      {tree.path("missing"), FolderPickError::CannotOpen},
      {"", FolderPickError::CannotOpen},
      {tree.path("song.mp3"), FolderPickError::NotAFolder},
      {music, FolderPickError::AlreadySynced},
      {music + "/Live/", FolderPickError::AlreadySynced},
      {tree.path("to-music"), FolderPickError::AlreadySynced},
      {tree.path("Other/../Music"), FolderPickError::AlreadySynced},
  };
  for (const auto& [picked, reason] : cases) {
    auto v = validate_new_folder(synced, picked);
    ASSERT_FALSE(v.has_value()) << picked;
    EXPECT_EQ(v.error(), reason) << picked;
  }
  // Music2 is a neighbour of Music, not a part of it, so it is accepted.
  EXPECT_EQ(validate_new_folder(synced, tree.path("Music2")).value(), tree.path("Music2"));
  EXPECT_EQ(validate_new_folder(synced, tree.path("Other/./")).value(), tree.path("Other"));
  EXPECT_EQ(validate_new_folder({music + "/Live"}, music).value(), music);  // contains a synced folder
}

}  // namespace
}  // namespace velmor
