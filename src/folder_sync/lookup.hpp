// The one way other features reach a synced track's original file on this computer.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmor {

struct FolderSyncState;

// The file imported for `track_id`, while folder sync runs for exactly `user_id` and the file is
// where it was imported with the size recorded then (links followed). Nothing otherwise, and never
// a reason: callers answer "This track's original file has moved or changed.".
std::optional<std::filesystem::path> synced_file_for_track(FolderSyncState& state, std::string_view user_id,
                                                           std::string_view track_id);

}  // namespace velmor
