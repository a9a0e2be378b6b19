// Opening tracks for the loopback playback server, and emptying its registry.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/app_handle.hpp"
#include "bridge/decode.hpp"
#include "bridge/reply.hpp"
#include "common/ids.hpp"
#include "playback/encryption_info.hpp"
#include "playback/stream.hpp"

namespace velmor {

struct FolderSyncState;
struct PlaybackServer;

// Where a track's bytes are, as the pages name it.
struct LocalSourceArg {
  std::string file;  // a file name in the user's offline folder
};
struct RemoteSourceArg {
  std::string url;
};
struct SyncedSourceArg {};  // the file folder sync imported for the track

struct SourceArg {
  std::variant<LocalSourceArg, RemoteSourceArg, SyncedSourceArg> kind;

  static std::expected<SourceArg, std::string> from_json(const Json& value);
};

struct OpenArgs {
  WrittenId user_id;
  WrittenId track_id;
  std::optional<std::string> format;
  SourceArg source;
  std::optional<EncryptionInfo> encryption;  // none for a plain file

  static std::expected<OpenArgs, std::string> from_json(const Json& value);
};

// Where the bytes of a source argument are: the synced original file (`synced`), a file of the
// user's offline folder, or the URL. Fails with the message for the user.
struct ResolvedSource {
  PlaybackSource source;
  bool synced = false;
};
std::expected<ResolvedSource, std::string> resolve_source(const AppPaths& paths, FolderSyncState& folder_sync,
                                                          const WrittenId& user, const WrittenId& track,
                                                          const SourceArg& arg);

// The "Content-Type" of a stream from the track's format name; "audio/mpeg" when unknown.
std::string mime_for_format(std::optional<std::string_view> format);
// The format name of a file path: the text after the last "." of its name, if any.
std::optional<std::string> format_of_path(const std::filesystem::path& path);

// A stream over a plain file, its size taken now (links followed); the failure's own text.
std::expected<std::shared_ptr<PlaybackEntry>, std::string> open_plain_file(const std::filesystem::path& path,
                                                                          std::string mime);

// The blocking part of opening: checks the source, registers a stream and answers its URL.
std::expected<std::string, std::string> register_playback_entry(AppHandle& app, PlaybackServer& server,
                                                                const Uuid& user_id, const Uuid& track_id,
                                                                const std::optional<EncryptionInfo>& encryption,
                                                                PlaybackSource source, std::string mime);

// Long command: runs on the blocking pool.
CommandResult playback_open(AppHandle& app, PlaybackServer& server, FolderSyncState& folder_sync, const OpenArgs& args);
CommandResult playback_clear(PlaybackServer& server);

}  // namespace velmor
