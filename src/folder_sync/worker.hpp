// The stability worker: once a second while it has work, it promotes candidate files whose size has
// stopped changing and either announces them to the pages or, when many arrive unapproved, asks
// once.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/reply.hpp"
#include "folder_sync/state.hpp"

namespace velmor {

inline constexpr std::string_view kFileEvent = "folder-sync://file";        // {path, name, size}
inline constexpr std::string_view kConfirmEvent = "folder-sync://confirm";  // {count, bytes}

// From this many ready and in-flight files on, an unapproved batch is asked about first.
inline constexpr std::size_t kConfirmThreshold = 6;

// A file is stable once its size has not changed for this long.
inline constexpr SyncInstant kStableAfter = std::chrono::seconds(2);

struct Announcement {
  std::string_view event;
  Json payload;
};

// One cycle over the record, whose lock the caller holds, at `now`. Answers what to emit after
// the lock is released: file events in path order, or one confirm event, or nothing.
std::vector<Announcement> run_worker_cycle(FolderSyncShared& record, SyncInstant now);

// What a page that took up a running folder sync must hear again, since the document the files
// in flight were announced to is gone (a reload): their file events in path order. A question
// that page had is asked again at the next cycle. The caller holds the record's lock.
std::vector<Announcement> announce_in_flight_again(FolderSyncShared& record);

// Whether a cycle over the record would change nothing and announce nothing, now or later, until
// something else changes it: nothing pending, ready or in flight, and no approval or question.
bool at_rest(const FolderSyncShared& record);

// The thread's body, forever: waits while the record is at rest (see `SharedFolderSync::stirred`),
// then sleeps to the next whole second of its start's grid, runs a cycle under the lock and emits
// without it.
[[noreturn]] void folder_watch_worker(EventEmitter* events, std::shared_ptr<SharedFolderSync> shared);

// Starts `folder_watch_worker` as a detached thread with a 2 MiB stack; it runs until the process ends.
std::expected<void, std::error_code> start_worker_thread(EventEmitter* events, std::shared_ptr<SharedFolderSync> shared);

}  // namespace velmor
