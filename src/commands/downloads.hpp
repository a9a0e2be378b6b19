// Offline copies of tracks and their per-user manifest.
#pragma once

#include <expected>
#include <mutex>
#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/decode.hpp"
#include "bridge/reply.hpp"
#include "common/ids.hpp"
#include "transfer/download.hpp"
#include "transfer/offline.hpp"

namespace velmor {

struct DownloadsState {
  static constexpr std::string_view state_name = "DownloadsState";
  // Held across every read-modify-write of any user's manifest, never across a transfer.
  std::mutex manifest;
};

// The one argument of download_track.
struct DownloadArgs {
  Uuid user_id;
  WrittenId track_id;
  std::string url;
  std::string file;
  Json track;
  Json grant;  // null when absent

  static std::expected<DownloadArgs, std::string> from_json(const Json& value);
};

// The user's sentence for a failure of the offline folder or of a name in it.
std::string offline_error_text(const OfflineError& error);
// The user's sentence for a download that did not land.
std::string download_error_text(const DownloadError& error);

CommandResult downloads_list(const AppPaths& paths, const Uuid& user);
CommandResult download_remove(DownloadsState& state, const AppPaths& paths, const Uuid& user,
                              const std::string& track_id);
// Long command: runs on the blocking pool; emits "download-progress".
CommandResult download_track(AppHandle& app, DownloadsState& state, const DownloadArgs& args);

}  // namespace velmor
