// The watcher over the running user's synced folders, and its callback.
#pragma once

#include "folder_sync/state.hpp"
#include "platform/file_watcher.hpp"

namespace velmor {

// Replaces the watcher by one over the current folders (none when there are none). Never fails;
// folders that cannot be watched are left out until the next rebuild. Call it without the shared
// lock held: dropping the old watcher waits for its callback, which may be waiting for that lock.
void start_folder_watcher(FolderSyncState& state);

// Hands each reported path to the candidate rules, under the shared lock.
void on_watch_event(SharedFolderSync& shared, const WatchDelivery& delivery);

}  // namespace velmor
