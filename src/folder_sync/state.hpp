// The managed state of folder sync. Its heart is one shared record behind one lock, where the
// commands (main thread), the watcher's callback (the watcher's thread) and the worker (its own
// thread) meet. Locks are taken one at a time: `shared`, `watcher_mutex` and `worker_mutex` are
// never held together, and no watcher is dropped while `shared` is held, because dropping waits
// for a callback that may be waiting for `shared`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "bridge/events.hpp"
#include "folder_sync/config.hpp"
#include "folder_sync/sync_path.hpp"
#include "platform/file_watcher.hpp"

namespace velmor {

// A reading of the monotonic clock; the clock is injectable so tests can drive the worker.
using SyncInstant = std::chrono::nanoseconds;
using SyncClock = std::function<SyncInstant()>;

struct PendingFile {
  std::uint64_t size;
  SyncInstant changed_at;  // when the size was last seen to change
};

// The running user, that user's record and the files on their way to the pages. A path is in at
// most one of `pending`, `ready` and `in_flight`.
struct FolderSyncShared {
  std::optional<std::string> user_id;  // absent while stopped
  Config config;
  std::unordered_map<SyncPath, PendingFile, SyncPathHash> pending;  // candidates not yet stable
  std::map<SyncPath, std::uint64_t> ready;                          // stable, not yet announced
  std::unordered_set<SyncPath, SyncPathHash> in_flight;             // announced, not yet done
  bool approved = false;         // the user let the waiting batch through
  bool confirm_pending = false;  // a "folder-sync://confirm" is outstanding...
  std::size_t confirm_count = 0; // ...for this many ready files
};

struct SharedFolderSync {
  explicit SharedFolderSync(SyncClock clock) : clock(std::move(clock)) {}
  std::mutex mutex;
  FolderSyncShared record;  // guarded by `mutex`
  const SyncClock clock;
  // Notified, under `mutex`, when a record at rest gets something for the worker to do: a new
  // candidate, or an approval it must clear again.
  std::condition_variable stirred;
};

// Starts the one worker thread over the shared record, or answers the system's error; tests put
// their own in place.
using WorkerLauncher = std::function<std::expected<void, std::error_code>(EventEmitter* events,
                                                                           std::shared_ptr<SharedFolderSync> shared)>;

struct FolderSyncState {
  static constexpr std::string_view state_name = "FolderSyncState";

  FolderSyncState();  // the system's monotonic clock and the real worker thread
  FolderSyncState(SyncClock clock, WorkerLauncher launcher);

  std::shared_ptr<SharedFolderSync> shared;

  std::mutex watcher_mutex;
  std::unique_ptr<FileWatcher> watcher;  // guarded by `watcher_mutex`

  std::mutex worker_mutex;
  bool worker_started = false;  // guarded by `worker_mutex`; never cleared
  WorkerLauncher launch_worker;
};

// The running-user check, byte for byte; the caller holds the shared lock.
inline bool is_running_user(const FolderSyncShared& record, std::string_view user_id) {
  return record.user_id && *record.user_id == user_id;
}

}  // namespace velmor
