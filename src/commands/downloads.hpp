// Offline copies of tracks and their per-user manifest.
#pragma once

#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/reply.hpp"

namespace velmor {

struct DownloadsState {
  static constexpr std::string_view state_name = "DownloadsState";
};

CommandResult downloads_list(DownloadsState& state, const AppPaths& paths, const std::string& user_id);
CommandResult download_remove(DownloadsState& state, const AppPaths& paths, const std::string& user_id,
                              const std::string& track_id);
// Long command: runs on the blocking pool.
CommandResult download_track(AppHandle& app, DownloadsState& state, const Json& args);

}  // namespace velmor
