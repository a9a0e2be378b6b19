// Per-user folders of the program, named by the bundle identifier (XDG base directories).
#pragma once

#include <expected>
#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor {

inline constexpr std::string_view kBundleIdentifier = "app.velmor.desktop";

// $XDG_DATA_HOME, or ~/.local/share: where desktop entries of the user's programs live.
std::filesystem::path xdg_data_home();
// $XDG_CONFIG_HOME, or ~/.config: where the desktop finds what starts at login ("autostart").
std::filesystem::path xdg_config_home();
// $XDG_DATA_HOME/<bundle id>, or ~/.local/share/<bundle id>.
std::filesystem::path app_data_dir();
// $XDG_CACHE_HOME/<bundle id>, or ~/.cache/<bundle id>.
std::filesystem::path app_cache_dir();
// $XDG_RUNTIME_DIR when it is what it must be (a folder of this user that nobody else may enter),
// else a private folder in the cache folder.
std::filesystem::path runtime_dir();

// A folder that could not be created, or a path beneath it that could not be made owner-only; the
// program words it where it stops.
struct PrivateFolderError {
  enum Kind : std::uint8_t { Create, Tighten };
  Kind kind;
  std::filesystem::path path;
  std::error_code error;
};

// Creates `dir` if missing and makes it and everything beneath it owner-only: folders 0700, files
// without group or other bits. Links are neither followed nor changed.
std::expected<void, PrivateFolderError> make_private_tree(const std::filesystem::path& dir);

// The data and cache folders, and the runtime folder when it is ours, made owner-only before the
// web view or any command writes there (earlier versions left them readable by everyone).
std::expected<void, PrivateFolderError> make_app_folders_private();

}  // namespace velmor
