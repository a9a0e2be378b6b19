// Offline copies: each user's folder "Offline/<user id>" in the data folder holds the downloaded
// track files, byte for byte as stored, and "manifest.json", the list of what was downloaded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/reply.hpp"
#include "common/ids.hpp"

namespace velmor {

// Why the offline folder or a name in it cannot be used; the commands word it for the user.
struct OfflineError {
  enum Kind : std::uint8_t {
    NoDataFolder,  // the application's data folder is not known
    Io,            // `detail`: the system's text
    BadName,       // the name breaks the offline file name rule
  };
  Kind kind;
  std::string detail;
};

// The user's offline folder, created with its parents on every call (it is never removed). The
// folder is named by the id's lower-case text, so every spelling of one id names one folder.
std::expected<std::filesystem::path, OfflineError> offline_dir(const AppPaths& paths, const Uuid& user);

// Offline file names: 1 to 127 bytes of ASCII letters, digits, "-", "." and "_", not starting
// with "." — so a name is always one plain entry of the offline folder.
bool is_offline_file_name(std::string_view name);
// The name, or `BadName`.
std::expected<std::string, OfflineError> validate_file_name(std::string_view name);

// The offline folder rule as playback and web copies use it: resolves (and creates) the user's
// folder first, then checks the name. Answers the file's path, or the folder's or the name's failure.
std::expected<std::filesystem::path, OfflineError> offline_file(const AppPaths& paths, const Uuid& user,
                                                                std::string_view name);

struct OfflineEntry {
  std::string track_id;  // as the page passed it, not re-formatted
  std::string file;      // a name inside the offline folder
  std::uint64_t size = 0;
  std::uint64_t downloaded_at = 0;  // seconds since 1970
  Json track;                       // stored and answered unchanged
  Json grant;                       // null when there is none

  // {"trackId","file","size","downloadedAt","track","grant"}, in that order.
  Json to_json() const;
  // Nothing unless every required member is there with its type; a missing "grant" is null.
  static std::optional<OfflineEntry> from_json(const Json& value);
};

// The manifest in `dir`. Missing, unreadable or damaged (anything but one array of valid entries,
// a key given twice included) reads as empty: the next rewrite replaces it.
std::vector<OfflineEntry> read_manifest(const std::filesystem::path& dir);
// Rewrites the manifest compactly through "manifest.json.tmp", so readers see the old or the new
// list, never part of one. Fails with the system's text.
std::expected<void, std::string> write_manifest(const std::filesystem::path& dir,
                                                const std::vector<OfflineEntry>& entries);

// Whole seconds since 1970 by the system clock; 0 if it reads earlier.
std::uint64_t unix_seconds_now();

}  // namespace velmor
