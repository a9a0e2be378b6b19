/*
 * Keeps a user's offline tracks as files in one folder, with a manifest that lists them. A
 * download fetches the file and then lists it, while a removal unlists first and then deletes.
 * Both change the manifest by reading it whole, rebuilding the list and writing it back under the
 * state's manifest mutex, so neither loses the other's entry. Listing takes no lock and changes
 * nothing.
 */
#include "commands/downloads.hpp"

#include <optional>

#include "common/ids.hpp"
#include "bridge/decode.hpp"
#include "transfer/download.hpp"
#include "transfer/offline.hpp"

namespace velmor {
namespace {

void emit_download_progress(AppHandle& app, const std::string& track_id, std::uint64_t received,
                            std::uint64_t total) {
  // Without an emitter the progress is dropped and the transfer goes on.
  if (!app.events) return;
  Json payload = Json::object();
  payload["trackId"] = track_id;
  payload["received"] = received;
  payload["total"] = total;
  app.events->emit("download-progress", payload);
}

}  // namespace

std::string offline_error_text(const OfflineError& error) {
  switch (error.kind) {
    case OfflineError::NoDataFolder:
      return std::string(kNoDataFolder);
    case OfflineError::BadName:
      return "Invalid file name";
    case OfflineError::Io:
      break;
  }
  return error.detail;
}

// A refusal shows its status, so 404 gives "Download failed (404)."; an Io error leaves the switch
// and its detail is the whole answer.
std::string download_error_text(const DownloadError& error) {
  switch (error.kind) {
    case DownloadError::Refused:
      return "Download failed (" + std::to_string(error.status) + ").";
    case DownloadError::NoAnswer:
      return "Download failed: " + error.detail;
    case DownloadError::Unfinished:
      return "The download didn't finish. Try again.";
    case DownloadError::Io:
      break;
  }
  return error.detail;
}

std::expected<DownloadArgs, std::string> DownloadArgs::from_json(const Json& value) {
  Fields f(value);
  // Braced initializers run in order, so the first bad key in this order is the one reported. A
  // missing or null grant becomes JSON null; a missing track is an error.
  DownloadArgs args{.user_id = f.get<Uuid>("userId"),
                    .track_id = f.get<WrittenId>("trackId"),
                    .url = f.get<std::string>("url"),
                    .file = f.get<std::string>("file"),
                    .track = f.get<Json>("track"),
                    .grant = f.get<std::optional<Json>>("grant").value_or(Json(nullptr))};
  if (auto e = f.error()) return std::unexpected(*e);
  return args;
}

CommandResult downloads_list(const AppPaths& paths, const Uuid& user) {
  auto dir = offline_dir(paths, user);
  if (!dir) return fail(offline_error_text(dir.error()));
  Json listed = Json::array();
  for (const auto& entry : read_manifest(*dir)) {
    // Names read back from disk pass the same rule before any path is built from them.
    if (!is_offline_file_name(entry.file)) continue;
    std::error_code ec;
    // A lookup error counts as absent: the entry is left out of the answer but stays in the
    // manifest.
    if (std::filesystem::exists(*dir / entry.file, ec)) listed.push_back(entry.to_json());
  }
  return ok_json(std::move(listed));
}

// Ids are compared as text. Every entry with this id goes; an unknown id rewrites the same list
// and still succeeds.
CommandResult download_remove(DownloadsState& state, const AppPaths& paths, const Uuid& user,
                              const std::string& track_id) {
  auto dir = offline_dir(paths, user);
  if (!dir) return fail(offline_error_text(dir.error()));

  std::lock_guard lock(state.manifest);
  std::vector<OfflineEntry> kept;
  std::vector<std::string> removed;
  for (auto& entry : read_manifest(*dir)) {
    // A name that breaks the rule is dropped from the list without touching anything on disk.
    if (entry.track_id != track_id) kept.push_back(std::move(entry));
    else if (is_offline_file_name(entry.file)) removed.push_back(std::move(entry.file));
  }
  // The list goes first: a crash in between leaves an unlisted file, never a listed one missing.
  if (auto written = write_manifest(*dir, kept); !written) return fail(written.error());
  for (const auto& file : removed) {
    std::error_code ec;
    // A failed delete does not fail the call, since the list no longer names the file.
    std::filesystem::remove(*dir / file, ec);
  }
  return ok_null();
}

CommandResult download_track(AppHandle& app, DownloadsState& state, const DownloadArgs& args) {
  const std::string& track_id = args.track_id.text;
  auto name = validate_file_name(args.file);
  if (!name) return fail(offline_error_text(name.error()));
  auto dir = offline_dir(app.paths, args.user_id);
  if (!dir) return fail(offline_error_text(dir.error()));
  const std::filesystem::path destination = *dir / *name;

  auto size = download_to_file(args.url, destination, [&](std::uint64_t received, std::uint64_t total) {
    emit_download_progress(app, track_id, received, total);
  });
  // Returning here leaves the manifest as it was.
  if (!size) return fail(download_error_text(size.error()));

  OfflineEntry entry{.track_id = track_id,
                     .file = args.file,
                     .size = *size,
                     .downloaded_at = unix_seconds_now(),
                     .track = args.track,
                     .grant = args.grant};
  // Locked only after the transfer, so a slow download does not hold up other list changes. The
  // read below must stay under this lock.
  std::lock_guard lock(state.manifest);
  std::vector<OfflineEntry> entries;
  // A repeated download replaces its entry and moves it last: A, B, C becomes B, C, A.
  for (auto& old : read_manifest(*dir))
    if (old.track_id != track_id) entries.push_back(std::move(old));
  entries.push_back(entry);
  if (auto written = write_manifest(*dir, entries); !written) return fail(written.error());
  return ok_json(entry.to_json());
}

}  // namespace velmor
