/*
 * Checks how a folder sync record becomes JSON text and back, and how it is loaded from and saved
 * to disk for one user id. The text tests call parse_config and serialize_config directly, while
 * the file tests go through load_folder_sync_state and save_folder_sync_state on a fresh temporary
 * tree and inspect the files between calls. Steps inside a file test build on each other: a later
 * load or save meets whatever the earlier ones left in the folder.
 */
#include "folder_sync/config.hpp"

#include <gtest/gtest.h>

#include "folder_sync/temp_tree.hpp"

namespace velmor {
namespace {

using testing::read_text;
using testing::TempTree;
using testing::write_text;

// tree must stay declared before paths, which is built from it. Neither the data nor the cache
// folder exists when a test begins, since TempTree makes just its root.
struct RecordFixture : ::testing::Test {
  TempTree tree;
  AppPaths paths{tree.path("data"), tree.path("cache")};
  // Spells out the on-disk layout independently of the code under test, so a changed location
  // fails here. The default id gives data/folder-sync/ab-12.json.
  std::filesystem::path file(const std::string& user = "ab-12") const {
    return std::filesystem::path(tree.path("data")) / "folder-sync" / (user + ".json");
  }
};

TEST_F(RecordFixture, UserIdRuleForLoadAndSave) {
  // Accepted ids consist of hex digits in either case and dashes; "abg" fails on its last letter
  // alone. The id becomes part of a file name, so "ab/cd" would otherwise name a file in a
  // subfolder.
  const std::pair<const char*, bool> cases[] = {
      {"0123456789abcdef-ABCDEF", true}, {"9F3C-00", true}, {"", false}, {"ab_cd", false},
      {"ab/cd", false},  {"..", false},  {"ab cd", false}, {"abg", false}, {"é", false},
  };
  for (auto [id, ok] : cases) {
    // Loading comes before saving so that a valid id is first tried with no file present, which
    // must still succeed.
    auto loaded = load_folder_sync_state(paths, id);
    auto saved = save_folder_sync_state(paths, id, Config{});
    EXPECT_EQ(loaded.has_value(), ok) << id;
    EXPECT_EQ(saved.has_value(), ok) << id;
    if (!ok) {
      EXPECT_EQ(loaded.error().kind, FolderRecordError::BadUser) << id;
      EXPECT_EQ(saved.error().kind, FolderRecordError::BadUser) << id;
    }
  }
  // A refused id creates nothing; case makes different files.
  EXPECT_FALSE(std::filesystem::exists(file("ab_cd")));
  EXPECT_TRUE(std::filesystem::exists(file("9F3C-00")));
}

TEST_F(RecordFixture, WrittenFormIsExact) {
  // All four keys are written even when empty, and the text ends without a newline.
  EXPECT_EQ(serialize_config(Config{}),
            "{\n  \"folders\": [],\n  \"imported\": {},\n  \"skipped\": {},\n  \"tracks\": {}\n}");
  Config c;
  // Folders keep the order they were given, /m/b first. The maps come out sorted by key instead:
  // t1 before t2, and /m/B before /m/b because a capital has the lower byte value.
  c.folders = {"/m/b", "/m/a"};
  // The second size is the largest unsigned 64-bit number, which would lose digits if it passed
  // through a double. Quotes and backslashes are escaped, while é stays as plain UTF-8.
  c.imported = {{"/m/b/z.mp3", 7}, {"/m/B/é \"q\"\\.mp3", 18446744073709551615u}};
  c.skipped = {{"/m/a/\t\x01/x.flac", 0}};
  c.tracks = {{"t2", "/m/b/z.mp3"}, {"t1", "/m/b/z.mp3"}};
  EXPECT_EQ(serialize_config(c),
            "{\n"
            "  \"folders\": [\n    \"/m/b\",\n    \"/m/a\"\n  ],\n"
            "  \"imported\": {\n    \"/m/B/é \\\"q\\\"\\\\.mp3\": 18446744073709551615,\n    \"/m/b/z.mp3\": 7\n  },\n"
            "  \"skipped\": {\n    \"/m/a/\\t\\u0001/x.flac\": 0\n  },\n"
            "  \"tracks\": {\n    \"t1\": \"/m/b/z.mp3\",\n    \"t2\": \"/m/b/z.mp3\"\n  }\n"
            "}");
  auto back = parse_config(serialize_config(c));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(RecordParse, AcceptedAndMalformedForms) {
  // The expected sizes default to zero, so a row names them just as far as the last one that
  // differs.
  struct Case {
    const char* text;
    bool ok;
    std::size_t folders = 0, imported = 0, skipped = 0, tracks = 0;
  };
  // A record may be an object with its keys in any order, or an array holding the same parts by
  // position: folders, imported, skipped, tracks. The first two are required; the others may be
  // absent but not null. Unknown keys are ignored, yet a repeated top-level key is refused even if
  // unknown. Sizes must be whole numbers that fit 64 unsigned bits, so 18446744073709551616, one
  // past the maximum, fails.
  const Case cases[] = {
      {R"( {"folders":["/a"],"imported":{"/a/x.mp3":3},"skipped":{},"tracks":{"t":"/a/x.mp3"}} )", true, 1, 1, 0, 1},
      {R"({"imported":{},"folders":[],"other":{"deep":[1,{"x":null}]}})", true},
      {"\t\r\n[[\"/a\",\"/b\"],{\"/a/x.mp3\":1}]\n", true, 2, 1},
      {R"([[],{},{"/s.mp3":2},{"t":"p"}])", true, 0, 0, 1, 1},
      {R"({"folders":[],"imported":{"/x.mp3":1,"/x.mp3":9}})", true, 0, 1},
      {"", false},
      {" \n\t", false},
      {R"({"folders":[]})", false},
      {R"({"folders":[],"imported":{},"skipped":null})", false},
      {R"({"folders":[],"imported":{},"folders":[]})", false},
      {R"({"folders":[],"imported":{},"x":1,"x":2})", false},
      {R"({"folders":[],"imported":{"/x.mp3":-1}})", false},
      {R"({"folders":[],"imported":{"/x.mp3":1.5}})", false},
      {R"({"folders":[],"imported":{"/x.mp3":"1"}})", false},
      {R"({"folders":[],"imported":{"/x.mp3":18446744073709551616}})", false},
      {R"({"folders":[1],"imported":{}})", false},
      {R"({"folders":[],"imported":{},"tracks":{"t":1}})", false},
      {R"({"folders":[],"imported":{}} x)", false},
      {R"([[],{},{},{},{}])", false},
      {R"([[]])", false},
      {"\"text\"", false},
      {"{\"folders\":[\"\xff\"],\"imported\":{}}", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    // This must be an assertion that ends the test, because the lines below read the parsed value.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->folders.size(), c.folders) << c.text;
    EXPECT_EQ(parsed->imported.size(), c.imported) << c.text;
    EXPECT_EQ(parsed->skipped.size(), c.skipped) << c.text;
    EXPECT_EQ(parsed->tracks.size(), c.tracks) << c.text;
  }
  // Inside one map the last of two equal keys counts.
  EXPECT_EQ(parse_config(R"({"folders":[],"imported":{"/x.mp3":1,"/x.mp3":9}})")->imported.at("/x.mp3"), 9u);
}

TEST_F(RecordFixture, MissingAndUnreadableFilesLoadEmpty) {
  // A missing file is no error: the load answers a default record.
  EXPECT_EQ(load_folder_sync_state(paths, "ab-12").value(), Config{});
  // Also creates the folder-sync folder above it, so the obstacle is at the record's own path and
  // nowhere higher.
  std::filesystem::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(load_folder_sync_state(paths, "ab-12").value(), Config{});
  // ... and the save fails with the system's text, keeping what is there.
  auto saved = save_folder_sync_state(paths, "ab-12", Config{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, FolderRecordError::Io);
  EXPECT_EQ(saved.error().detail, "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(RecordFixture, MalformedRecordIsKeptAsideBeforeAFreshOneIsWritten) {
  // Text that breaks off in the middle of an object, as an interrupted write could leave it.
  write_text(file(), "{\"folders\": [\"/mine\"], \"imported\": {");
  EXPECT_EQ(load_folder_sync_state(paths, "ab-12").value(), Config{});
  // The load itself moves the damaged file away, so loading can change the disk. A later save then
  // has nothing of the user's left to overwrite.
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(read_text(file().string() + ".bad"), "{\"folders\": [\"/mine\"], \"imported\": {");

  // A second damaged record does not replace the first one kept aside.
  write_text(file(), "[1]");
  // "[1]" is valid JSON but not a valid record, and it is set aside just the same. As .bad is
  // taken, the next name is .bad.2.
  load_folder_sync_state(paths, "ab-12");
  EXPECT_EQ(read_text(file().string() + ".bad"), "{\"folders\": [\"/mine\"], \"imported\": {");
  EXPECT_EQ(read_text(file().string() + ".bad.2"), "[1]");

  // Only whitespace holds nothing worth keeping.
  write_text(file(), "  \n");
  // Whitespace does not parse as a record either, but no copy is made of it; .bad.3 is the name
  // that copy would have received.
  load_folder_sync_state(paths, "ab-12");
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".bad.3"));
}

TEST_F(RecordFixture, SaveRoundTripsDropsUnknownKeysAndRecreatesItsFolder) {
  write_text(file(), R"({"folders":["/a"],"imported":{"/a/x.mp3":4},"extra":true})");
  auto loaded = load_folder_sync_state(paths, "ab-12");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->folders, std::vector<std::string>{"/a"});

  // With the whole folder gone, the save has to create it again before it can write.
  std::filesystem::remove_all(file().parent_path());
  ASSERT_TRUE(save_folder_sync_state(paths, "ab-12", *loaded).has_value());
  EXPECT_EQ(read_text(file()), serialize_config(*loaded));
  EXPECT_EQ(read_text(file()).find("extra"), std::string::npos);

  // A temporary file left over from before must neither block the save nor remain after it.
  write_text(file().string() + ".tmp", "left by an earlier failed save, longer than the record itself......");
  ASSERT_TRUE(save_folder_sync_state(paths, "ab-12", Config{}).has_value());
  EXPECT_EQ(load_folder_sync_state(paths, "ab-12").value(), Config{});
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(RecordFixture, AFileWhereTheFolderShouldBeFailsWithTheSystemsText) {
  // A plain file in the place of the parent folder is reported as an error, unlike a missing
  // record or a folder at the record's path, which both load as empty.
  write_text(std::filesystem::path(tree.path("data")) / "folder-sync", "");
  auto loaded = load_folder_sync_state(paths, "ab-12");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, FolderRecordError::Io);
  EXPECT_EQ(loaded.error().detail, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace velmor
