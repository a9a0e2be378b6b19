#include "commands/folders.hpp"

#include "dispatch/dispatch.hpp"
#include "folder_sync/state.hpp"

namespace velmor {

CommandResult folder_sync_start(AppHandle&, FolderSyncState&, const std::string&) { return fail(not_available("folder_sync_start")); }
CommandResult folder_sync_stop(FolderSyncState&) { return fail(not_available("folder_sync_stop")); }
CommandResult folder_sync_list(FolderSyncState&, const std::string&) { return fail(not_available("folder_sync_list")); }
CommandResult folder_sync_preview(FolderSyncState&, const std::string&, const std::string&) { return fail(not_available("folder_sync_preview")); }
CommandResult folder_sync_add(AppHandle&, FolderSyncState&, const std::string&, const std::string&, bool) {
  return fail(not_available("folder_sync_add"));
}
CommandResult folder_sync_remove(AppHandle&, FolderSyncState&, const std::string&, const std::string&) {
  return fail(not_available("folder_sync_remove"));
}
CommandResult folder_sync_approve(FolderSyncState&, const std::string&) { return fail(not_available("folder_sync_approve")); }
CommandResult folder_sync_skip(AppHandle&, FolderSyncState&, const std::string&, const std::optional<std::string>&) {
  return fail(not_available("folder_sync_skip"));
}
CommandResult folder_sync_read(FolderSyncState&, const std::string&) { return fail(not_available("folder_sync_read")); }
CommandResult folder_sync_done(AppHandle&, FolderSyncState&, const std::string&, const std::string&, std::uint64_t,
                               const std::optional<std::string>&) {
  return fail(not_available("folder_sync_done"));
}
CommandResult folder_sync_forget(AppHandle&, FolderSyncState&, const std::string&, const std::vector<std::string>&) {
  return fail(not_available("folder_sync_forget"));
}
CommandResult folder_sync_imported(FolderSyncState&, const std::string&) { return fail(not_available("folder_sync_imported")); }
CommandResult folder_sync_local_files(FolderSyncState&, const std::string&) { return fail(not_available("folder_sync_local_files")); }

}  // namespace velmor
