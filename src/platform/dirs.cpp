#include "platform/dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velmor {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// XDG says relative values are invalid and must be ignored.
std::filesystem::path xdg_base(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  return home_dir() / fallback_below_home;
}

}  // namespace

std::filesystem::path xdg_data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path xdg_config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path app_data_dir() { return xdg_data_home() / kBundleIdentifier; }

std::filesystem::path app_cache_dir() {
  return xdg_base("XDG_CACHE_HOME", ".cache") / kBundleIdentifier;
}

std::filesystem::path runtime_dir() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/') {
    struct stat st {};
    if (::stat(value, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
      return value;
  }
  return app_cache_dir() / "run";
}

std::expected<void, PrivateFolderError> make_private_tree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  auto failed = [](const fs::path& path, int error) {
    return std::unexpected(
        PrivateFolderError{PrivateFolderError::Tighten, path, std::error_code(error, std::system_category())});
  };
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(PrivateFolderError{PrivateFolderError::Create, dir, ec});
  // The folder first, so that nobody else can reach what is beneath while it is tightened.
  if (::chmod(dir.c_str(), 0700) != 0) return failed(dir, errno);
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      return failed(it->path(), errno);
    }
    // Links are not ours to follow; another user's file (left by a run under another account) is
    // theirs to keep, and the private folder above it already keeps others out.
    if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) continue;
    mode_t mode = S_ISDIR(st.st_mode) ? 0700 : (st.st_mode & 0700);
    if ((st.st_mode & 07777) != mode && ::chmod(it->path().c_str(), mode) != 0) return failed(it->path(), errno);
  }
  if (ec) return std::unexpected(PrivateFolderError{PrivateFolderError::Tighten, dir, ec});
  return {};
}

std::expected<void, PrivateFolderError> make_app_folders_private() {
  std::vector<std::filesystem::path> folders = {app_data_dir(), app_cache_dir()};
  // The system's runtime folder is shared with the user's other programs and already private.
  if (std::filesystem::path run = runtime_dir(); run == app_cache_dir() / "run") folders.push_back(run);
  for (const auto& folder : folders) {
    if (auto ok = make_private_tree(folder); !ok) return ok;
  }
  return {};
}

}  // namespace velmor
