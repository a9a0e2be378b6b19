#include "platform/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

std::filesystem::path app_data_dir() { return xdg_data_home() / kBundleIdentifier; }

std::filesystem::path app_cache_dir() {
  return xdg_base("XDG_CACHE_HOME", ".cache") / kBundleIdentifier;
}

std::filesystem::path runtime_dir() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/') return value;
  return app_cache_dir() / "run";
}

}  // namespace velmor
