// Folder sync commands: synced folders, approvals, reading and recording synced files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/reply.hpp"
#include "folder_sync/candidates.hpp"
#include "folder_sync/config.hpp"

namespace velmor {

struct FolderSyncState;

// The user's sentences for a refused folder and for a record that cannot be named or written.
std::string folder_pick_error_text(FolderPickError error);
std::string folder_record_error_text(const FolderRecordError& error);

// Makes this user the running one; until then the commands that take a user id are refused. The
// worker is launched once, and a failed launch is tried again on the next call.
CommandResult folder_sync_start(AppHandle& app, FolderSyncState& state, const std::string& user_id);
CommandResult folder_sync_stop(FolderSyncState& state);
CommandResult folder_sync_list(FolderSyncState& state, const std::string& user_id);
CommandResult folder_sync_preview(FolderSyncState& state, const std::string& user_id, const std::string& path);
// Without `import_existing`, files already in the folder are recorded as skipped, so only later
// arrivals are offered.
CommandResult folder_sync_add(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                              const std::string& path, bool import_existing);
// The folder goes only if `path` equals its listed text. Waiting and ready files below it are
// dropped after the record is written, so a failed write leaves them queued.
CommandResult folder_sync_remove(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                 const std::string& path);
CommandResult folder_sync_approve(FolderSyncState& state, const std::string& user_id);
CommandResult folder_sync_skip(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                               const std::optional<std::string>& current);
CommandResult folder_sync_read(FolderSyncState& state, const std::string& path);
// Ends the file's time in flight; the record is written only when a `track_id` came with the
// report.
CommandResult folder_sync_done(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                               const std::string& path, std::uint64_t size,
                               const std::optional<std::string>& track_id);
// Moves each imported path to skipped with its recorded size, so deleting a track does not bring
// its file back as new.
CommandResult folder_sync_forget(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                 const std::vector<std::string>& paths);
CommandResult folder_sync_imported(FolderSyncState& state, const std::string& user_id);
// Tracks whose file can't be found or examined are left out.
CommandResult folder_sync_local_files(FolderSyncState& state, const std::string& user_id);

}  // namespace velmor
