// One user's folder-sync record and its file "<data folder>/folder-sync/<user id>.json".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.hpp"

namespace velmor {

// Keys are exact texts, ordered by their UTF-8 bytes; nothing is normalised.
struct Config {
  std::vector<std::string> folders;                // in the order they were added
  std::map<std::string, std::uint64_t> imported;   // file path -> size at import
  std::map<std::string, std::uint64_t> skipped;    // file path -> size when skipped
  std::map<std::string, std::string> tracks;       // track id -> imported file path

  bool operator==(const Config&) const = default;
};

// Non-empty, only hexadecimal digits and "-"; letter case is kept (it names different files).
bool is_valid_record_user(std::string_view user_id);

// Why the record's file cannot be named or written; the folder commands word it for the user.
struct FolderRecordError {
  enum Kind : std::uint8_t {
    BadUser,       // the user id breaks the rule above
    NoDataFolder,  // the application's data folder is not known
    Io,            // `detail`: the system's text
  };
  Kind kind;
  std::string detail;
};

// The record file's path; creates the folder "folder-sync" first.
std::expected<std::filesystem::path, FolderRecordError> folder_sync_state_path(const AppPaths& paths,
                                                                               std::string_view user_id);

// A missing or unreadable file gives an empty record, and so does a malformed one, which is first
// renamed to "<user id>.json.bad" so nothing the user had is overwritten by the next save. Fails
// only when the path cannot be had.
std::expected<Config, FolderRecordError> load_folder_sync_state(const AppPaths& paths, std::string_view user_id);

// Rewrites the whole file through "<user id>.json.tmp"; the target keeps its content on failure.
std::expected<void, FolderRecordError> save_folder_sync_state(const AppPaths& paths, std::string_view user_id,
                                                              const Config& config);

// The file's two forms, for the loader and the tests.
std::string serialize_config(const Config& config);
std::expected<Config, std::string> parse_config(std::string_view text);

}  // namespace velmor
