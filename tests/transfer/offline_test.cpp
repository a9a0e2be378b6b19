/*
 * Exercises the offline folder of a user, from the rule for file names up to the list and remove
 * commands. Each test gets its own TestApp, writes files and a manifest.json below its data
 * folder, runs the code, and looks at the folder again. The manifest is the shared state: listing
 * only reads it, removing rewrites it, and names in it are checked before they become paths. A
 * manifest that cannot be read in full counts as empty.
 */
#include "transfer/offline.hpp"

#include <gtest/gtest.h>

#include "commands/downloads.hpp"
#include "commands/ids_support.hpp"
#include "transfer/test_app.hpp"

namespace velmor {
namespace {

using transfer_test::read_text;
using transfer_test::TestApp;
using transfer_test::write_text;

using transfer_test::kUser;

TEST(OfflineFolder, FileNameRule) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"a", true},
      {std::string(127, 'x'), true},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301.velm", true},
      {"A-b_c.9", true},
      {"a..b", true},
      {"track.", true},
      {"", false},
      {std::string(128, 'x'), false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a/b", false},
      {"../up", false},
      {"a b", false},
      {"a\\b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  // Names of 1 to 127 characters pass. Dots are fine inside or at the end but not in front, which
  // also rules out "." and "..". The name with a zero byte is built with its length, since it
  // would otherwise end after "a" and pass.
  for (const auto& c : cases) {
    auto result = validate_file_name(c.name);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(result.error().kind, OfflineError::BadName) << c.name;
      EXPECT_EQ(offline_error_text(result.error()), "Invalid file name") << c.name;
    }
  }
}

TEST(OfflineFolder, OneFolderPerUserWhateverTheSpelling) {
  TestApp t;
  auto lower = offline_dir(t.app.paths, *Uuid::parse(kUser));
  // Braces and capitals are only another spelling of the same id; the folder name comes from the
  // parsed value, in the form kUser has.
  auto upper = offline_dir(t.app.paths, *Uuid::parse("{9B2D7C1E-55AA-4C3B-8F00-1234567890AB}"));
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(*lower, t.app.paths.data_dir / "Offline" / kUser);
  EXPECT_TRUE(std::filesystem::is_directory(*lower));

  // The folder is made before the name is judged, as playback and web copies rely on.
  std::filesystem::remove_all(t.app.paths.data_dir);
  // The data folder was just removed, so the directory found afterwards can only come from this
  // call, although the call itself fails.
  auto refused = offline_file(t.app.paths, *Uuid::parse(kUser), ".hidden");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, OfflineError::BadName);
  EXPECT_TRUE(std::filesystem::is_directory(*lower));
}

TEST(OfflineManifest, ReadsStrictlyAndTreatsDamageAsEmpty) {
  TestApp t;
  auto dir = *offline_dir(t.app.paths, *Uuid::parse(kUser));
  // A complete entry, used whole in some rows and cut short or followed by other text in others.
  const std::string entry =
      R"({"trackId":"T1","file":"t1.velm","size":5,"downloadedAt":7,"track":{"id":"T1"},"grant":null})";
  struct Case {
    const char* what;
    std::string text;
    std::size_t entries;
  } cases[] = {
      {"canonical", "[" + entry + "]", 1},
      {"two entries", "[" + entry + "," + entry + "]", 2},
      {"white space, other order, extra key, no grant",
       " [ {\"extra\":1, \"track\":null, \"downloadedAt\":0, \"size\":0, \"file\":\"f\", \"trackId\":\"x\"} ]\n", 1},
      {"empty array", "[]", 0},
      {"empty file", "", 0},
      {"object", "{}", 0},
      {"array of number", "[1]", 0},
      {"truncated", "[" + entry.substr(0, 30), 0},
      {"trailing text", "[" + entry + "] x", 0},
      {"missing track", R"([{"trackId":"T","file":"f","size":1,"downloadedAt":1}])", 0},
      {"size negative", R"([{"trackId":"T","file":"f","size":-1,"downloadedAt":1,"track":1}])", 0},
      {"size fraction", R"([{"trackId":"T","file":"f","size":1.5,"downloadedAt":1,"track":1}])", 0},
      {"size too big", R"([{"trackId":"T","file":"f","size":18446744073709551616,"downloadedAt":1,"track":1}])", 0},
      {"file not text", R"([{"trackId":"T","file":7,"size":1,"downloadedAt":1,"track":1}])", 0},
      {"key twice", R"([{"trackId":"T","trackId":"U","file":"f","size":1,"downloadedAt":1,"track":1}])", 0},
      {"one bad entry spoils all", "[" + entry + ",{}]", 0},
  };
  for (const auto& c : cases) {
    write_text(dir / "manifest.json", c.text);
    // Only the number of entries is compared, because damage is not reported: a caller sees the
    // same empty list as for a new user. The size 18446744073709551616 is 2 to the power 64, one
    // more than an unsigned 64-bit number holds, and is refused instead of wrapping to 0. A single
    // bad entry empties the whole list.
    EXPECT_EQ(read_manifest(dir).size(), c.entries) << c.what;
  }
  // A missing manifest reads like an empty one.
  std::filesystem::remove(dir / "manifest.json");
  EXPECT_TRUE(read_manifest(dir).empty());
}

TEST(OfflineManifest, RewritesCompactlyThroughATemporaryFile) {
  TestApp t;
  auto dir = *offline_dir(t.app.paths, *Uuid::parse(kUser));
  write_text(dir / "manifest.json",
             R"([ {"trackId":"T1","file":"a.mp3","size":3,"downloadedAt":9,"track":{"b":1,"a":[true]}} ])");
  auto entries = read_manifest(dir);
  ASSERT_EQ(entries.size(), 1u);
  // An entry without a grant reads as null and is written back with an explicit "grant":null, as
  // the expected text below shows.
  EXPECT_TRUE(entries[0].grant.is_null());
  entries.push_back({.track_id = "T2", .file = "b.velm", .size = 1, .downloaded_at = 2, .track = nullptr,
                     .grant = Json{{"wrapped_key", "x"}}});
  ASSERT_TRUE(write_manifest(dir, entries).has_value());
  // The text is compared byte for byte: no white space, the fields in a fixed order, and the keys
  // inside the track as they were read, with "b" still before "a".
  EXPECT_EQ(read_text(dir / "manifest.json"),
            R"([{"trackId":"T1","file":"a.mp3","size":3,"downloadedAt":9,"track":{"b":1,"a":[true]},"grant":null},)"
            R"({"trackId":"T2","file":"b.velm","size":1,"downloadedAt":2,"track":null,"grant":{"wrapped_key":"x"}}])");
  // The temporary file must be gone after a successful write.
  EXPECT_FALSE(std::filesystem::exists(dir / "manifest.json.tmp"));
}

TEST(OfflineCommands, ListShowsOnlyEntriesWhoseFilesArePresent) {
  TestApp t;
  // Empty paths give an error rather than a folder relative to the current directory.
  EXPECT_EQ(downloads_list(AppPaths{}, test::id(kUser)).error(), "The application's data folder is not known");
  auto empty = downloads_list(t.app.paths, test::id(kUser));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(std::get<Json>(*empty), Json::array());
  auto dir = t.app.paths.data_dir / "Offline" / kUser;
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  write_text(dir / "here.mp3", "abc");
  // The file really exists, so its entry can be missing from the list only because of its name,
  // not because the file was not found.
  write_text(t.app.paths.data_dir / "Offline" / "outside.mp3", "x");
  write_text(dir / "manifest.json",
             R"([{"trackId":"gone","file":"gone.mp3","size":1,"downloadedAt":1,"track":null},)"
             R"({"trackId":"here","file":"here.mp3","size":3,"downloadedAt":1,"track":{"id":"here"}},)"
             R"({"trackId":"bad","file":"../outside.mp3","size":1,"downloadedAt":1,"track":null}])");
  std::string before = read_text(dir / "manifest.json");
  // The same user id in capitals and without hyphens has to lead to the same folder.
  auto listed = downloads_list(t.app.paths, test::id("9B2D7C1E55AA4C3B8F001234567890AB"));
  ASSERT_TRUE(listed.has_value());
  const Json& list = std::get<Json>(*listed);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["trackId"], "here");
  EXPECT_EQ(list[0].dump(), R"({"trackId":"here","file":"here.mp3","size":3,"downloadedAt":1,"track":{"id":"here"},"grant":null})");
  // Entries left out of the answer stay in the manifest; listing must not tidy it up.
  EXPECT_EQ(read_text(dir / "manifest.json"), before);
}

TEST(OfflineCommands, RemoveDeletesOnlyInsideTheFolderAndAlwaysRewrites) {
  TestApp t;
  DownloadsState state;
  auto dir = t.app.paths.data_dir / "Offline" / kUser;

  // Nothing was downloaded yet. Removing still succeeds, makes the folder and writes an empty
  // manifest.
  ASSERT_TRUE(download_remove(state, t.app.paths, test::id(kUser), "T").has_value());
  EXPECT_EQ(read_text(dir / "manifest.json"), "[]");

  write_text(dir / "one.mp3", "1");
  write_text(dir / "two.velm", "2");
  write_text(dir / "keep.mp3", "k");
  write_text(t.app.paths.data_dir / "Offline" / "outside.mp3", "x");
  write_text(dir / "manifest.json",
             R"([{"trackId":"T","file":"one.mp3","size":1,"downloadedAt":1,"track":null},)"
             R"({"trackId":"K","file":"keep.mp3","size":1,"downloadedAt":1,"track":null},)"
             R"({"trackId":"T","file":"two.velm","size":1,"downloadedAt":1,"track":null},)"
             R"({"trackId":"T","file":"../outside.mp3","size":1,"downloadedAt":1,"track":null}])");

  ASSERT_TRUE(download_remove(state, t.app.paths, test::id(kUser), "t").has_value());  // ids compare as text
  // The lower-case id matches none of the entries, so all four are still there after the rewrite.
  EXPECT_EQ(read_manifest(dir).size(), 4u);

  // Takes out every entry with this id, not just the first: three of the four go. For
  // "../outside.mp3" only the entry is dropped, since the name is not valid and the file lies
  // outside the user's folder.
  ASSERT_TRUE(download_remove(state, t.app.paths, test::id(kUser), "T").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "one.mp3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "two.velm"));
  EXPECT_TRUE(std::filesystem::exists(dir / "keep.mp3"));
  EXPECT_TRUE(std::filesystem::exists(t.app.paths.data_dir / "Offline" / "outside.mp3"));
  EXPECT_EQ(read_text(dir / "manifest.json"),
            R"([{"trackId":"K","file":"keep.mp3","size":1,"downloadedAt":1,"track":null,"grant":null}])");
}

}  // namespace
}  // namespace velmor
