// A small real folder tree under the system's temporary folder, removed again at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmor::testing {

// Owns its folder from construction to destruction. Copying is disabled because the first copy
// destroyed would delete the folder under the others.
class TempTree {
 public:
  TempTree() {
    // The process id separates test programs running at once, the counter separates trees within
    // one: the third tree of process 4242 ends in 4242-2.
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("velmor-fs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a run that crashed may have left a folder of this name.
    std::filesystem::remove_all(root_);
    // Must precede canonical, which fails on a path that does not exist.
    std::filesystem::create_directories(root_);
    // Canonical from the start, as a synced folder is stored.
    root_ = std::filesystem::canonical(root_);
  }
  ~TempTree() {
    // The error code overloads keep the destructor from throwing. Owner rights are restored on the
    // root first, as a test that removed them would make the deletion fail.
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  std::string dir(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
    return path(relative);
  }

  // Creates or replaces a file of `size` bytes (parents made as needed).
  std::string file(const std::string& relative, std::size_t size = 10) const {
    auto p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the full size is on disk before
    // the path is returned.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    return p.string();
  }

  // Unlike file, makes no parent folders.
  void append(const std::string& relative, std::size_t size) const {
    std::ofstream(root_ / relative, std::ios::binary | std::ios::app) << std::string(size, 'y');
  }

  // Throws if the name is already taken, so an existing file has to be removed first. The target
  // need not exist.
  std::string link(const std::string& relative, const std::string& target) const {
    auto p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p.string();
  }

 private:
  std::filesystem::path root_;
};

// A file that cannot be opened reads as empty text.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace velmor::testing
