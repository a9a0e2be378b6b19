/*
 * Checks how a suggested download name is reduced to one plain file name, and how that name is
 * then claimed on disk. The name tests pass strings through safe_download_name; the folder tests
 * call reserve_download_file in a temporary folder and look at what it leaves there. A reservation
 * creates its file at once, so asking again for the same name gives a numbered one.
 */
#include "shell/download_saving.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace velmor {
namespace {

struct NameCase {
  const char* why;
  std::string suggested;
  std::string saved;
};

TEST(DownloadSaving, HostileNamesBecomeOneSafeBaseName) {
  // Rules can combine in one row: "../../.bashrc" loses its folders to leave ".bashrc", then its
  // leading dot to leave "bashrc". The row with the NUL gives the length 12, since a string made
  // from the literal alone would end at "song".
  const NameCase cases[] = {
      {"a plain name stays", "Night Drive.mp3", "Night Drive.mp3"},
      {"a folder part is dropped", "../../.bashrc", "bashrc"},
      {"an absolute path keeps its last part", "/etc/passwd", "passwd"},
      {"backslashes separate too", "..\\..\\Windows\\evil.dll", "evil.dll"},
      {"dots alone leave nothing", "..", "download"},
      {"nothing at all", "", "download"},
      {"blanks alone", "   ", "download"},
      {"leading dots would hide the file", "...hidden.wav", "hidden.wav"},
      {"trailing dots and blanks go", "song.mp3. . ", "song.mp3"},
      {"control characters go", std::string("a\nb\tc\x1b[31m.mp3"), "abc[31m.mp3"},
      {"a NUL byte goes", std::string("song\0.sh.mp3", 12), "song.sh.mp3"},
      {"direction overrides go", "song\u202Egpj.exe", "songgpj.exe"},
      {"zero-width characters go", "so\u200Bng.mp3", "song.mp3"},
      {"invalid UTF-8 goes", "so\xff\xfeng.mp3", "song.mp3"},
      {"other scripts stay", "Ünïcödé 歌.flac", "Ünïcödé 歌.flac"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.saved) << c.why;
}

TEST(DownloadSaving, LongNamesKeepTheirExtensionAndWholeCharacters) {
  std::string long_stem;
  // A cut by bytes could fall inside a two-byte "é", so the ending checked below shows that the
  // stem is shortened between characters.
  for (int i = 0; i < 200; ++i) long_stem += "é";  // 400 bytes
  std::string name = safe_download_name(long_stem + ".flac");
  EXPECT_LE(name.size(), kMaxDownloadName);
  EXPECT_TRUE(name.ends_with("é.flac"));

  // An extension of 300 bytes gets no exemption: the result must come out at the limit exactly.
  std::string long_tail = "a." + std::string(300, 'b');
  EXPECT_EQ(safe_download_name(long_tail).size(), kMaxDownloadName);
}

class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("velmor-downloads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(DownloadFolder, NeverReplacesAFileAndReservesOwnerOnlyFiles) {
  auto first = reserve_download_file(folder_ / "Downloads", "../Song.mp3");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->filename(), "Song.mp3");
  EXPECT_EQ(first->parent_path(), folder_ / "Downloads");
  std::ofstream(*first) << "kept";

  auto second = reserve_download_file(folder_ / "Downloads", "Song.mp3");
  // Nothing was written to the second file, yet its name already counts as taken.
  auto third = reserve_download_file(folder_ / "Downloads", "Song.mp3");
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->filename(), "Song (1).mp3");
  EXPECT_EQ(third->filename(), "Song (2).mp3");

  std::ifstream kept(*first);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "kept");
  struct stat info{};
  ASSERT_EQ(::stat(second->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DownloadFolder, ASymlinkInTheWayIsNotFollowed) {
  std::filesystem::create_directories(folder_);
  std::filesystem::path target = folder_ / "elsewhere";
  std::ofstream(target) << "do not touch";
  std::filesystem::create_symlink(target, folder_ / "track.mp3");
  auto reserved = reserve_download_file(folder_, "track.mp3");
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ(reserved->filename(), "track (1).mp3");
  // The target's text is 12 bytes; opening it through the link with truncation would leave 0.
  EXPECT_EQ(std::filesystem::file_size(target), 12u);
}

}  // namespace
}  // namespace velmor
