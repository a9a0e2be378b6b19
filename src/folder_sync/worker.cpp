#include "folder_sync/worker.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/text.hpp"
#include "common/threads.hpp"

namespace velmor {
namespace {

void stability_pass(FolderSyncShared& record, SyncInstant now) {
  for (auto it = record.pending.begin(); it != record.pending.end();) {
    struct stat st{};
    // A file that went away, or was replaced by a link or anything else, leaves silently.
    if (::lstat(it->first.raw().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      it = record.pending.erase(it);
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    PendingFile& file = it->second;
    if (size != file.size) {
      file = PendingFile{size, now};
    } else if (size != 0 && now >= file.changed_at && now - file.changed_at >= kStableAfter) {
      record.ready.insert_or_assign(it->first, size);
      it = record.pending.erase(it);
      continue;
    }
    // Zero-byte files stay pending until they grow.
    ++it;
  }
}

Json file_event(const SyncPath& path, std::uint64_t size) {
  std::string_view name = last_component(path.raw());
  Json payload = Json::object();
  payload["path"] = utf8_lossy(path.raw());
  payload["name"] = is_valid_utf8(name) ? std::string(name) : std::string();
  payload["size"] = size;
  return payload;
}

}  // namespace

std::vector<Announcement> run_worker_cycle(FolderSyncShared& record, SyncInstant now) {
  stability_pass(record, now);
  std::vector<Announcement> out;
  const std::size_t ready = record.ready.size();
  if (ready == 0) {
    record.confirm_pending = false;
    if (record.pending.empty() && record.in_flight.empty()) record.approved = false;
    return out;
  }
  bool announce = record.approved;
  if (!announce) {
    if (record.confirm_pending && record.confirm_count == ready) return out;
    // In-flight files count toward the threshold; pending ones do not.
    announce = !record.confirm_pending && record.in_flight.size() + ready < kConfirmThreshold;
  }
  if (announce) {
    record.confirm_pending = false;
    out.reserve(ready);
    for (auto& [path, size] : record.ready) {
      out.push_back({kFileEvent, file_event(path, size)});
      record.in_flight.insert(path);
    }
    record.ready.clear();
    return out;
  }
  std::uint64_t bytes = 0;
  for (const auto& [path, size] : record.ready) bytes += size;
  record.confirm_pending = true;
  record.confirm_count = ready;
  Json payload = Json::object();
  payload["count"] = ready;
  payload["bytes"] = bytes;
  out.push_back({kConfirmEvent, std::move(payload)});
  return out;
}

std::vector<Announcement> announce_in_flight_again(FolderSyncShared& record) {
  record.confirm_pending = false;
  std::vector<SyncPath> paths(record.in_flight.begin(), record.in_flight.end());
  std::sort(paths.begin(), paths.end(), [](const SyncPath& a, const SyncPath& b) { return a.raw() < b.raw(); });
  std::vector<Announcement> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    struct stat st{};
    std::uint64_t size = ::stat(path.raw().c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.push_back({kFileEvent, file_event(path, size)});
  }
  return out;
}

bool at_rest(const FolderSyncShared& record) {
  return record.pending.empty() && record.ready.empty() && record.in_flight.empty() && !record.approved &&
         !record.confirm_pending;
}

void folder_watch_worker(EventEmitter* events, std::shared_ptr<SharedFolderSync> shared) {
  using std::chrono::seconds;
  // Cycles keep to one grid of whole seconds from the start, whatever woke the thread. Were they
  // timed from the wake-up (the first file of a batch), the files of a batch copied in together
  // would reach their stable age on either side of one cycle, and the batch would be split.
  auto tick = std::chrono::steady_clock::now();
  for (;;) {
    {
      // A cycle over a record at rest changes nothing, so the thread sleeps until there is work
      // rather than waking the computer every second for as long as the program runs.
      std::unique_lock lock(shared->mutex);
      shared->stirred.wait(lock, [&] { return !at_rest(shared->record); });
    }
    auto now = std::chrono::steady_clock::now();
    tick += seconds(1);
    if (tick <= now) tick += seconds((now - tick) / seconds(1) + 1);
    // sleep_until resumes after a signal for the time that is left.
    std::this_thread::sleep_until(tick);
    std::vector<Announcement> out;
    {
      std::lock_guard lock(shared->mutex);
      out = run_worker_cycle(shared->record, shared->clock());
    }
    // Emitted with no lock of folder sync held; a failed emission does not stop the next one.
    for (const auto& a : out) {
      try {
        if (events) events->emit(a.event, a.payload);
      } catch (...) {
      }
    }
  }
}

std::expected<void, std::error_code> start_worker_thread(EventEmitter* events, std::shared_ptr<SharedFolderSync> shared) {
  auto thread = NamedThread::start(
      "velmor-sync", [events, shared = std::move(shared)]() mutable { folder_watch_worker(events, std::move(shared)); },
      2u * 1024 * 1024);
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

}  // namespace velmor
