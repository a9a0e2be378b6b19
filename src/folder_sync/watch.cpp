#include "folder_sync/watch.hpp"

#include <sys/stat.h>

#include "folder_sync/candidates.hpp"
#include "folder_sync/diagnostics.hpp"

namespace velmor {

void start_folder_watcher(FolderSyncState& state) {
  std::vector<std::string> folders;
  {
    std::lock_guard lock(state.shared->mutex);
    folders = state.shared->record.config.folders;
  }
  std::unique_ptr<FileWatcher> old;
  if (folders.empty()) {
    {
      std::lock_guard lock(state.watcher_mutex);
      old = std::move(state.watcher);
    }
    return;
  }

  // The new watcher is in place before the old one goes, so that a file arriving meanwhile in a
  // folder both watch is seen (twice at most, which the candidate rule takes as once).
  auto created = FileWatcher::create([shared = state.shared](const WatchDelivery& d) { on_watch_event(*shared, d); });
  if (!created) {
    folder_sync_debug("no watcher: " + created.error());
    std::lock_guard lock(state.watcher_mutex);
    old = std::move(state.watcher);
    return;
  }
  std::unique_ptr<FileWatcher> watcher = std::move(*created);
  for (const auto& folder : folders) {
    // A folder that is missing or cannot be watched is found again at the next start, add or remove.
    auto added = watcher->add_recursive(folder);
    if (added && added->unwatched_folders > 0)
      folder_sync_debug(std::to_string(added->unwatched_folders) + " folders in " + folder +
                        " are not watched: " + std::string(kWatchLimitReached));
    else if (!added && added.error() == kWatchLimitReached)
      folder_sync_debug("not watching " + folder + ": " + added.error());
  }
  {
    std::lock_guard lock(state.watcher_mutex);
    old = std::move(state.watcher);
    state.watcher = std::move(watcher);
  }
  old.reset();
}

void on_watch_event(SharedFolderSync& shared, const WatchDelivery& delivery) {
  if (!delivery) {
    folder_sync_debug("watcher: " + delivery.error());
    return;
  }
  const WatchEvent& event = *delivery;
  std::lock_guard lock(shared.mutex);
  if (event.kind == WatchKind::rescan) {
    scan_folder_candidates(shared, event.path);
    return;
  }
  struct stat st{};
  // A link to a folder is not walked: no loops, and nothing outside the synced folders.
  if (::lstat(event.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) scan_folder_candidates(shared, event.path);
  else consider_sync_candidate(shared, event.path);
}

}  // namespace velmor
