/*
 * Checks that make_private_tree closes a folder tree to other users and that runtime_dir falls
 * back when the system's runtime folder is unsuitable. Each test builds real folders and files
 * under a TempDir, calls the code, then compares permission bits or the returned path. The second
 * test changes XDG_RUNTIME_DIR for the whole process and puts it back at the end.
 */
#include "platform/dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would report its own mode and not its target's. A failed lookup yields
// 07777, which equals none of the modes expected below, so a missing path fails an equality check.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// The process id in the name keeps test programs running at the same time apart; whatever was left
// under the same name is removed first.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("velmor-dirs-" + std::to_string(::getpid()));
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Folders and files as an earlier version left them: readable, some writable, by everyone.
TEST(PrivateFolders, TightenEverythingBeneathWithoutFollowingLinks) {
  TempDir tmp;
  fs::path outside = tmp.path / "outside.txt";
  std::ofstream(outside) << "not ours";
  ::chmod(outside.c_str(), 0644);
  fs::path data = tmp.path / "data" / "app.velmor.desktop";
  fs::create_directories(data / "webkit" / "localstorage");
  fs::create_directories(data / "Offline" / "user-1");
  struct File { fs::path path; mode_t before; mode_t after; };
  const File files[] = {
      {data / "webkit" / "localstorage" / "app.sqlite3", 0644, 0600},
      {data / "webkit" / "localstorage" / "app.sqlite3-wal", 0666, 0600},
      {data / "Offline" / "user-1" / "track-1.velm", 0600, 0600},
      {data / "tool", 0755, 0700},
  };
  for (const auto& f : files) {
    std::ofstream(f.path) << "x";
    ::chmod(f.path.c_str(), f.before);
  }
  ::chmod((data / "webkit").c_str(), 0777);
  ::chmod((data / "Offline").c_str(), 0755);
  fs::create_symlink(outside, data / "link-to-outside");
  fs::create_directory_symlink(tmp.path, data / "link-to-folder");

  // Only root can give a file to another user, so this part is skipped otherwise. The call must
  // still succeed and leave that file at 0644.
  fs::path foreign = data / "left-by-root";
  bool can_chown = ::geteuid() == 0;
  if (can_chown) {
    std::ofstream(foreign) << "x";
    ::chmod(foreign.c_str(), 0644);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  ASSERT_TRUE(make_private_tree(data));
  if (can_chown) EXPECT_EQ(mode_of(foreign), 0644u);
  for (const auto& f : files) EXPECT_EQ(mode_of(f.path), f.after) << f.path;
  for (const auto& d : {data, data / "webkit", data / "webkit" / "localstorage", data / "Offline",
                        data / "Offline" / "user-1"}) {
    EXPECT_EQ(mode_of(d), 0700u) << d;
  }
  // What a link points at is not the program's to change.
  EXPECT_EQ(mode_of(outside), 0644u);
  // This folder is the target of link-to-folder, so following that link would have made it 0700.
  EXPECT_NE(mode_of(tmp.path), 0700u);

  // A folder that does not exist yet is created private, with its parents.
  fs::path fresh = tmp.path / "cache" / "app.velmor.desktop";
  ASSERT_TRUE(make_private_tree(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);
  // The parent here is a regular file, so creating the folder fails with not_a_directory, and the
  // error names the folder that was asked for.
  auto blocked = make_private_tree(outside / "below-a-file");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, PrivateFolderError::Create);
  EXPECT_EQ(blocked.error().path, outside / "below-a-file");
  EXPECT_EQ(blocked.error().error, std::errc::not_a_directory);
}

TEST(PrivateFolders, UseTheSystemRuntimeFolderOnlyWhenItIsPrivate) {
  TempDir tmp;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv below may invalidate the pointer getenv returned; afterwards saved only
  // tells set from unset.
  std::string restore = saved ? saved : "";
  struct Case { const char* name; mode_t mode; bool used; };
  for (auto c : {Case{"private", 0700, true}, Case{"shared", 0755, false}, Case{"group", 0770, false}}) {
    fs::path dir = tmp.path / c.name;
    fs::create_directory(dir);
    ::chmod(dir.c_str(), c.mode);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_EQ(runtime_dir() == dir, c.used) << c.name;
    if (!c.used) {
      EXPECT_EQ(runtime_dir(), app_cache_dir() / "run") << c.name;
    }
  }
  ::setenv("XDG_RUNTIME_DIR", (tmp.path / "missing").c_str(), 1);
  EXPECT_EQ(runtime_dir(), app_cache_dir() / "run");
  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace velmor
