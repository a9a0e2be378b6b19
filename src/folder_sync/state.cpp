/*
 * Construction only stores the clock, in a fresh shared record, and the launcher; no thread or
 * watcher starts here.
 */
#include "folder_sync/state.hpp"

#include "folder_sync/worker.hpp"
#include "platform/uptime.hpp"

namespace velmor {

FolderSyncState::FolderSyncState() : FolderSyncState([] { return uptime_now(); }, start_worker_thread) {}

FolderSyncState::FolderSyncState(SyncClock clock, WorkerLauncher launcher)
    : shared(std::make_shared<SharedFolderSync>(std::move(clock))), launch_worker(std::move(launcher)) {}

}  // namespace velmor
