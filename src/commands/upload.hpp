// Staged uploads: the pages append the file in slices, then the native side encrypts and posts it.
#pragma once

#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/call.hpp"

namespace velmor {

struct UploadState {
  static constexpr std::string_view state_name = "UploadState";
};

CommandResult upload_begin(UploadState& state, const AppPaths& paths);
CommandResult upload_append(UploadState& state, const Call& call);
CommandResult upload_cancel(UploadState& state, const std::string& token);
// Long command: runs on the blocking pool.
CommandResult upload_finish(AppHandle& app, UploadState& state, const Json& args);

}  // namespace velmor
