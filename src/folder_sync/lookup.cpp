/*
 * Follows a track id to its imported path and from there to the recorded size, then compares that
 * size with the file on disk; the first step that fails ends the search.
 */
#include "folder_sync/lookup.hpp"

#include <sys/stat.h>

#include "folder_sync/state.hpp"

namespace velmor {

std::optional<std::filesystem::path> synced_file_for_track(FolderSyncState& state, std::string_view user_id,
                                                           std::string_view track_id) {
  // Held to the end, so the record cannot change between the two lookups and the size check.
  std::lock_guard lock(state.shared->mutex);
  const FolderSyncShared& record = state.shared->record;
  if (!is_running_user(record, user_id)) return std::nullopt;
  auto track = record.config.tracks.find(std::string(track_id));
  if (track == record.config.tracks.end()) return std::nullopt;
  auto imported = record.config.imported.find(track->second);
  if (imported == record.config.imported.end()) return std::nullopt;
  struct stat st{};
  if (::stat(track->second.c_str(), &st) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) != imported->second) return std::nullopt;
  return std::filesystem::path(track->second);
}

}  // namespace velmor
