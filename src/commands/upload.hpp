// Staged uploads: the pages append the file in slices, then the native side encrypts and posts it.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/call.hpp"
#include "bridge/decode.hpp"
#include "common/ids.hpp"
#include "transfer/upload_stream.hpp"

namespace velmor {

struct StagedUpload {
  std::filesystem::path file;
  // Set when the upload was begun with its size and target: its post runs while it is staged.
  std::shared_ptr<UploadStream> stream;
  std::optional<Uuid> user, track;
  Json result;  // the answer of upload_finish, known from the start
};

struct UploadState {
  static constexpr std::string_view state_name = "UploadState";
  // Guards only the map; no file work happens under it except a cancel's removal.
  std::mutex mutex;
  std::map<std::string, StagedUpload> staged;  // token -> staging file
};

// The optional argument of upload_begin: with it, the post starts at once and each slice is
// encrypted and sent as it arrives.
struct BeginArgs {
  std::uint64_t size = 0;  // the plaintext's size in bytes
  LateId user_id;
  LateId track_id;
  std::string supabase_url;
  std::string anon_key;
  std::string access_token;

  static std::expected<BeginArgs, std::string> from_json(const Json& value);
};

// The one argument of upload_finish.
struct FinishArgs {
  std::string token;
  // Checked once the token is spent, so every failure spends it.
  LateId user_id;
  LateId track_id;
  std::string supabase_url;
  std::string anon_key;
  std::string access_token;

  static std::expected<FinishArgs, std::string> from_json(const Json& value);
};

// The staging folder: "upload" in the cache folder.
std::filesystem::path staging_dir(const AppPaths& paths);

CommandResult upload_begin(UploadState& state, const AppPaths& paths);
// With `args`: also checks the ids, the target and the account key, and starts the post.
CommandResult upload_begin(AppHandle& app, UploadState& state, const std::optional<BeginArgs>& args);
// The raw body goes to the end of the staging file named by the header "x-upload-token".
CommandResult upload_append(UploadState& state, const Call& call);
CommandResult upload_cancel(UploadState& state, const std::string& token);
// Long command: runs on the blocking pool; emits "upload-progress"; answers the track row's
// encryption columns.
CommandResult upload_finish(AppHandle& app, UploadState& state, const FinishArgs& args);

}  // namespace velmor
