// Per-user folders of the program, named by the bundle identifier (XDG base directories).
#pragma once

#include <filesystem>
#include <string_view>

namespace velmor {

inline constexpr std::string_view kBundleIdentifier = "app.velmor.desktop";

// $XDG_DATA_HOME, or ~/.local/share: where desktop entries of the user's programs live.
std::filesystem::path xdg_data_home();
// $XDG_DATA_HOME/<bundle id>, or ~/.local/share/<bundle id>.
std::filesystem::path app_data_dir();
// $XDG_CACHE_HOME/<bundle id>, or ~/.cache/<bundle id>.
std::filesystem::path app_cache_dir();
// $XDG_RUNTIME_DIR (private to the user), or a private folder in the cache folder.
std::filesystem::path runtime_dir();

}  // namespace velmor
