/*
 * Checks that an atomic write replaces the old content, keeps the file to its owner and reports a
 * failed write as a system error.
 */
#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace velmor {
namespace {

TEST(Files, AtomicWriteReplacesTheTargetAndLeavesNoTemporary) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("velmor-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto target = dir / "manifest.json";
  ASSERT_TRUE(write_file_atomically(target, "old").has_value());
  ASSERT_TRUE(write_file_atomically(target, "new").has_value());
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "manifest.json.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Missing parent folders are not created; the write fails with the system's own error instead.
  auto missing = write_file_atomically(dir / "no" / "such" / "folder.json", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(os_error_text(missing.error()), "No such file or directory (os error 2)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmor
