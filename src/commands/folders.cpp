#include "commands/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>
#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"
#include "folder_sync/candidates.hpp"
#include "folder_sync/lookup.hpp"
#include "folder_sync/state.hpp"
#include "folder_sync/watch.hpp"
#include "folder_sync/worker.hpp"

namespace velmor {
namespace {

// The pages upload nothing larger; the whole file is held in memory once on its way there.
constexpr std::uint64_t kLargestSyncedFile = 524'288'000;

std::unexpected<std::string> not_running() { return fail("Folder sync isn't running for this account"); }

std::unexpected<std::string> refused(FolderPickError error) { return fail(folder_pick_error_text(error)); }

// Each path leaves `in_flight` and is recorded as skipped with the given size.
void skip_files(FolderSyncShared& record, std::vector<std::pair<std::string, std::uint64_t>>& files) {
  for (auto& [path, size] : files) {
    record.in_flight.erase(SyncPath(path));
    record.config.skipped.insert_or_assign(utf8_lossy(path), size);
  }
}

CommandResult saved(const AppPaths& paths, const FolderSyncShared& record) {
  auto ok = save_folder_sync_state(paths, *record.user_id, record.config);
  if (!ok) return fail(folder_record_error_text(ok.error()));
  return ok_null();
}

std::uint64_t size_or_zero(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// "name" of a listed folder: its last component, or the whole text when that is not a plain name.
std::string folder_name(const std::string& folder) {
  std::string_view name = last_component(folder);
  return name.empty() ? folder : std::string(name);
}

// Opens the synced file at `path` below the synced folder `folder`, one component at a time and
// following no link below the folder (the folder itself is the user's choice and may be one): a
// link swapped in after the worker looked, for the file or for a folder on its way, would send some
// other file of the user's to the pages. Its bytes are read while they travel to the page.
CommandResult open_whole_file(const std::string& folder, const std::string& path) {
  const std::string root = SyncPath(folder).key();
  const std::string full = SyncPath(path).key();
  std::string_view rest = std::string_view(full).substr(std::min(root.size(), full.size()));
  std::vector<std::string> names;
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = std::min(rest.find('/', at), rest.size());
    if (end > at) names.emplace_back(rest.substr(at, end - at));
    at = end + 1;
  }
  if (names.empty() || std::ranges::find(names, "..") != names.end()) return fail("Not a synced file");

  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(os_error_text(errno));
  std::optional<FileDescriptor> held;
  held.emplace(dir);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    int next = ::openat(held->get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link in the way is no folder here.
    if (next < 0) return fail(errno == ENOTDIR ? std::string("Not a regular file") : os_error_text(errno));
    held.emplace(next);
  }
  // Without waiting: opening a pipe for reading would wait for a writer.
  int fd = ::openat(held->get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(errno == ELOOP ? std::string("Not a regular file") : os_error_text(errno));
  auto file = std::make_shared<const FileDescriptor>(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  // A pipe or device has no length to send.
  if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
  // The file may still grow; what is sent is what it held now, and never more than the bound.
  if (static_cast<std::uint64_t>(st.st_size) > kLargestSyncedFile) return fail("over 500 MB");
  return Reply{RawFile{std::move(file), static_cast<std::uint64_t>(st.st_size)}};
}

}  // namespace

std::string folder_pick_error_text(FolderPickError error) {
  switch (error) {
    case FolderPickError::NotAFolder:
      return "Pick a folder, not a file";
    case FolderPickError::AlreadySynced:
      return "That folder is already synced";
    case FolderPickError::CannotOpen:
      break;
  }
  return "That folder couldn't be opened";
}

std::string folder_record_error_text(const FolderRecordError& error) {
  switch (error.kind) {
    case FolderRecordError::BadUser:
      return "Invalid user";
    case FolderRecordError::NoDataFolder:
      return std::string(kNoDataFolder);
    case FolderRecordError::Io:
      break;
  }
  return error.detail;
}

CommandResult folder_sync_start(AppHandle& app, FolderSyncState& state, const std::string& user_id) {
  auto loaded = load_folder_sync_state(app.paths, user_id);
  if (!loaded) return fail(folder_record_error_text(loaded.error()));
  std::vector<Announcement> again;
  {
    std::lock_guard lock(state.shared->mutex);
    FolderSyncShared& record = state.shared->record;
    if (!is_running_user(record, user_id)) {
      // Another user's waiting, ready and announced files are dropped unrecorded.
      record = FolderSyncShared{};
      record.user_id = user_id;
    } else {
      // A page taking up its user's folder sync (after a reload) never heard what was announced
      // to the document before it; they stay in flight, so an upload under way may still finish.
      again = announce_in_flight_again(record);
    }
    record.config = std::move(*loaded);
  }
  start_folder_watcher(state);
  {
    // Files that arrived while the program was closed are offered now; walked once the watcher
    // is in place, so that nothing arriving in between is missed by both.
    std::lock_guard lock(state.shared->mutex);
    for (const auto& folder : state.shared->record.config.folders) scan_folder_candidates(*state.shared, folder);
  }
  {
    std::lock_guard lock(state.worker_mutex);
    if (!state.worker_started) {
      auto started = state.launch_worker(app.events, state.shared);
      if (!started) return fail("Couldn't start folder sync: " + os_error_text(started.error()));
      state.worker_started = true;
    }
  }
  // Emitted with no lock of folder sync held, as the worker does.
  for (const auto& a : again) {
    try {
      if (app.events) app.events->emit(a.event, a.payload);
    } catch (...) {
    }
  }
  return ok_null();
}

CommandResult folder_sync_stop(FolderSyncState& state) {
  std::unique_ptr<FileWatcher> old;
  {
    std::lock_guard lock(state.watcher_mutex);
    old = std::move(state.watcher);
  }
  old.reset();
  std::lock_guard lock(state.shared->mutex);
  state.shared->record = FolderSyncShared{};
  return ok_null();
}

CommandResult folder_sync_list(FolderSyncState& state, const std::string& user_id) {
  std::lock_guard lock(state.shared->mutex);
  const FolderSyncShared& record = state.shared->record;
  if (!is_running_user(record, user_id)) return not_running();
  Json out = Json::array();
  for (const auto& folder : record.config.folders) {
    struct stat st{};
    Json entry = Json::object();
    entry["path"] = folder;
    entry["name"] = folder_name(folder);
    entry["exists"] = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.push_back(std::move(entry));
  }
  return ok_json(std::move(out));
}

CommandResult folder_sync_preview(FolderSyncState& state, const std::string& user_id, const std::string& path) {
  std::string canonical;
  std::unordered_set<std::string> known;
  {
    std::lock_guard lock(state.shared->mutex);
    const FolderSyncShared& record = state.shared->record;
    if (!is_running_user(record, user_id)) return not_running();
    auto valid = validate_new_folder(record.config.folders, path);
    if (!valid) return refused(valid.error());
    canonical = std::move(*valid);
    known.reserve(record.config.imported.size() + record.config.skipped.size());
    for (const auto& [p, size] : record.config.imported) known.insert(p);
    for (const auto& [p, size] : record.config.skipped) known.insert(p);
  }
  // The walk, which can be long, runs without the lock.
  std::vector<WalkEntry> found;
  scan_folder(canonical, found);
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  for (const auto& entry : found) {
    if (!is_valid_utf8(entry.path) || known.contains(entry.path)) continue;
    ++count;
    bytes += entry.size;
  }
  std::string_view name = last_component(canonical);
  Json out = Json::object();
  out["path"] = utf8_lossy(canonical);
  out["name"] = is_valid_utf8(name) ? std::string(name) : std::string();
  out["count"] = count;
  out["bytes"] = bytes;
  return ok_json(std::move(out));
}

CommandResult folder_sync_add(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                              const std::string& path, bool import_existing) {
  std::string added_folder;
  {
    std::lock_guard lock(state.shared->mutex);
    FolderSyncShared& record = state.shared->record;
    if (!is_running_user(record, user_id)) return not_running();
    auto valid = validate_new_folder(record.config.folders, path);
    if (!valid) return refused(valid.error());
    const std::string& canonical = *valid;
    // Synced folders inside the new one are covered by it; their files stay known.
    std::erase_if(record.config.folders, [&](const std::string& f) { return path_inside(f, canonical); });
    record.config.folders.push_back(utf8_lossy(canonical));
    added_folder = record.config.folders.back();

    std::vector<WalkEntry> found;
    scan_folder(canonical, found);
    std::erase_if(found, [&](const WalkEntry& e) { return is_known_file(record.config, e.path); });
    if (import_existing) {
      record.approved = true;
      state.shared->stirred.notify_one();
      for (auto& entry : found) consider_sync_candidate(*state.shared, std::move(entry.path));
    } else {
      std::vector<std::pair<std::string, std::uint64_t>> files;
      files.reserve(found.size());
      for (auto& entry : found) files.emplace_back(std::move(entry.path), entry.size);
      skip_files(record, files);
    }
    // A failed write keeps the change in memory for the next write, and leaves the watcher as it is.
    if (auto ok = saved(app.paths, record); !ok) return ok;
  }
  start_folder_watcher(state);
  {
    // What arrived between the walk above and the watch is new: walked again, the files the walk
    // found are known by now.
    std::lock_guard lock(state.shared->mutex);
    FolderSyncShared& record = state.shared->record;
    if (is_running_user(record, user_id) && std::find(record.config.folders.begin(), record.config.folders.end(),
                                                      added_folder) != record.config.folders.end())
      scan_folder_candidates(*state.shared, added_folder);
  }
  return ok_null();
}

CommandResult folder_sync_remove(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                 const std::string& path) {
  {
    std::lock_guard lock(state.shared->mutex);
    FolderSyncShared& record = state.shared->record;
    if (!is_running_user(record, user_id)) return not_running();
    std::erase(record.config.folders, path);
    if (auto ok = saved(app.paths, record); !ok) return ok;
    // Files already announced stay in flight, so an upload under way can still finish.
    std::erase_if(record.pending, [&](const auto& e) { return path_inside(e.first.raw(), path); });
    std::erase_if(record.ready, [&](const auto& e) { return path_inside(e.first.raw(), path); });
  }
  start_folder_watcher(state);
  return ok_null();
}

CommandResult folder_sync_approve(FolderSyncState& state, const std::string& user_id) {
  std::lock_guard lock(state.shared->mutex);
  FolderSyncShared& record = state.shared->record;
  if (!is_running_user(record, user_id)) return not_running();
  record.approved = true;
  record.confirm_pending = false;
  state.shared->stirred.notify_one();
  return ok_null();
}

CommandResult folder_sync_skip(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                               const std::optional<std::string>& current) {
  std::lock_guard lock(state.shared->mutex);
  FolderSyncShared& record = state.shared->record;
  if (!is_running_user(record, user_id)) return not_running();
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const auto& [path, size] : record.ready) files.emplace_back(path.raw(), size);
  record.ready.clear();
  // A file still being copied is recorded with the size it had, and is never offered again.
  for (const auto& [path, file] : record.pending) files.emplace_back(path.raw(), file.size);
  record.pending.clear();
  std::optional<SyncPath> keep;
  if (current) keep.emplace(*current);
  for (const auto& path : record.in_flight) {
    if (keep && path == *keep) continue;
    files.emplace_back(path.raw(), size_or_zero(path.raw()));
  }
  skip_files(record, files);
  record.approved = false;
  record.confirm_pending = false;
  return saved(app.paths, record);
}

CommandResult folder_sync_read(FolderSyncState& state, const std::string& path) {
  std::string folder;
  {
    std::lock_guard lock(state.shared->mutex);
    const FolderSyncShared& record = state.shared->record;
    if (!record.in_flight.contains(SyncPath(path))) return fail("Not a synced file");
    // The innermost synced folder holding it, where the walk without links starts.
    for (const auto& candidate : record.config.folders)
      if (path_inside(path, candidate) && SyncPath(candidate).key().size() >= SyncPath(folder).key().size())
        folder = candidate;
    if (folder.empty()) return fail("Not a synced file");
  }
  // Read without the lock, so a large file does not hold up the watcher or the worker.
  return open_whole_file(folder, path);
}

CommandResult folder_sync_done(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                               const std::string& path, std::uint64_t size,
                               const std::optional<std::string>& track_id) {
  std::lock_guard lock(state.shared->mutex);
  FolderSyncShared& record = state.shared->record;
  if (!is_running_user(record, user_id)) return not_running();
  // A report for a file that is not in flight (skipped meanwhile, reported twice) is dropped.
  if (record.in_flight.erase(SyncPath(path)) == 0) return ok_null();
  // Without a track the file stays unknown, and is offered again when next seen.
  if (!track_id) return ok_null();
  record.config.imported.insert_or_assign(path, size);
  record.config.tracks.insert_or_assign(*track_id, path);
  return saved(app.paths, record);
}

CommandResult folder_sync_forget(AppHandle& app, FolderSyncState& state, const std::string& user_id,
                                 const std::vector<std::string>& paths) {
  std::lock_guard lock(state.shared->mutex);
  FolderSyncShared& record = state.shared->record;
  if (!is_running_user(record, user_id)) return not_running();
  Config& config = record.config;
  for (const auto& path : paths) {
    if (auto it = config.imported.find(path); it != config.imported.end()) {
      config.skipped.insert_or_assign(path, it->second);
      config.imported.erase(it);
    }
    std::erase_if(config.tracks, [&](const auto& e) { return e.second == path; });
  }
  return saved(app.paths, record);
}

CommandResult folder_sync_imported(FolderSyncState& state, const std::string& user_id) {
  std::lock_guard lock(state.shared->mutex);
  const FolderSyncShared& record = state.shared->record;
  if (!is_running_user(record, user_id)) return not_running();
  // Of several tracks made from one file, the greatest track id names it.
  std::unordered_map<std::string_view, std::string_view> track_of;
  for (const auto& [track, path] : record.config.tracks) track_of[path] = track;
  Json out = Json::array();
  for (const auto& [path, size] : record.config.imported) {
    Json entry = Json::object();
    entry["path"] = path;
    entry["name"] = std::string(last_component(path));
    entry["size"] = size;
    auto it = track_of.find(path);
    entry["trackId"] = it == track_of.end() ? Json(nullptr) : Json(std::string(it->second));
    out.push_back(std::move(entry));
  }
  return ok_json(std::move(out));
}

CommandResult folder_sync_local_files(FolderSyncState& state, const std::string& user_id) {
  std::vector<std::string> tracks;
  {
    std::lock_guard lock(state.shared->mutex);
    const FolderSyncShared& record = state.shared->record;
    if (!is_running_user(record, user_id)) return not_running();
    tracks.reserve(record.config.tracks.size());
    for (const auto& [track, path] : record.config.tracks) tracks.push_back(track);
  }
  // Each lookup takes the lock again; a stop in the middle gives a shorter list, not a failure.
  Json out = Json::array();
  for (const auto& track : tracks) {
    auto file = synced_file_for_track(state, user_id, track);
    struct stat st{};
    if (!file || ::stat(file->c_str(), &st) != 0) continue;
    Json entry = Json::object();
    entry["trackId"] = track;
    entry["size"] = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(entry));
  }
  return ok_json(std::move(out));
}

}  // namespace velmor
