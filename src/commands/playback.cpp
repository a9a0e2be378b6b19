/*
 * Turns a page's request to play a track into a URL on the loopback server. The JSON arguments are
 * decoded, the source argument is resolved to a file path or a remote URL, and that source is
 * opened as a plain or an encrypted entry. The entry then goes into the server's registry under a
 * token, which ends the URL. The order matters: resolving may change the MIME type that opening
 * stores, and nothing is registered until opening has succeeded. The registry is shared with the
 * server, and clearing empties it along with the decoders.
 */
#include "commands/playback.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/files.hpp"
#include "common/text.hpp"
#include "bridge/decode.hpp"
#include "commands/downloads.hpp"
#include "commands/key_text.hpp"
#include "commands/playback_plain.hpp"
#include "playback/encrypted_source.hpp"
#include "folder_sync/lookup.hpp"
#include "playback/server_state.hpp"
#include "transfer/offline.hpp"

namespace velmor {
namespace {

constexpr std::string_view kSourceKinds = "expected one of \"local\", \"remote\", \"synced\"";

}  // namespace

// The kind is looked up by hand before the other fields, because it decides which of them is read.
// In each branch error() is asked after the read, so a bad field is reported before a half-filled
// argument can leave.
std::expected<SourceArg, std::string> SourceArg::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected("expected an object, found " + json_kind(value));
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected("missing field \"kind\": " + std::string(kSourceKinds));
  Fields f(value);
  if (*kind == "local") {
    SourceArg arg{LocalSourceArg{f.get<std::string>("file")}};
    if (auto e = f.error()) return std::unexpected(*e);
    return arg;
  }
  if (*kind == "remote") {
    SourceArg arg{RemoteSourceArg{f.get<std::string>("url")}};
    if (auto e = f.error()) return std::unexpected(*e);
    return arg;
  }
  if (*kind == "synced") return SourceArg{SyncedSourceArg{}};
  // Only a string can be shown as written; get<std::string>() does not fit other types, so those
  // are named by their JSON type. A kind of "tape" is shown in quotes, a kind of 7 by its type.
  std::string shown = kind->is_string() ? "\"" + kind->get<std::string>() + "\"" : json_kind(*kind);
  return std::unexpected("unknown source kind " + shown + ": " + std::string(kSourceKinds));
}

std::expected<OpenArgs, std::string> OpenArgs::from_json(const Json& value) {
  Fields f(value);
  OpenArgs args{.user_id = f.get<WrittenId>("userId"),
                .track_id = f.get<WrittenId>("trackId"),
                .format = f.get<std::optional<std::string>>("format"),
                .source = f.get<SourceArg>("source"),
                .encryption = f.get<std::optional<EncryptionInfo>>("encryption")};
  if (auto e = f.error()) return std::unexpected(*e);
  return args;
}

// Lowercasing first makes "FLAC" and "flac" equal. "mp3" has no test of its own and gets its type
// from the last line, like a name not listed.
std::string mime_for_format(std::optional<std::string_view> format) {
  if (!format) return "audio/mpeg";
  std::string f = ascii_lower(*format);
  if (f == "wav" || f == "wave") return "audio/wav";
  if (f == "m4a" || f == "mp4" || f == "alac") return "audio/mp4";
  if (f == "aac") return "audio/aac";
  if (f == "aif" || f == "aiff") return "audio/aiff";
  if (f == "flac") return "audio/flac";
  if (f == "ogg") return "audio/ogg";
  return "audio/mpeg";
}

std::optional<std::string> format_of_path(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file and not a format, so ".flac" has none. "a.b.wav" gives
  // "wav", while "song." gives an empty string, which mime_for_format answers with "audio/mpeg".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // File names may hold arbitrary bytes, so an ending that is not valid UTF-8 counts as no format.
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::expected<std::shared_ptr<PlaybackEntry>, std::string> open_plain_file(const std::filesystem::path& path,
                                                                          std::string mime) {
  struct stat info {};
  // errno is read at once, before another call can change it.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  auto entry = std::make_shared<PlaybackEntry>();
  entry->source = LocalSource{path};
  entry->size = static_cast<std::uint64_t>(info.st_size);
  entry->mime = std::move(mime);
  entry->created = uptime_now();
  return entry;
}

std::expected<std::string, std::string> register_playback_entry(AppHandle& app, PlaybackServer& server,
                                                                const Uuid& user_id, const Uuid& track_id,
                                                                const std::optional<EncryptionInfo>& encryption,
                                                                PlaybackSource source, std::string mime) {
  std::shared_ptr<PlaybackEntry> entry;
  if (!encryption) {
    const auto* local = std::get_if<LocalSource>(&source);
    // A source that is not a LocalSource is taken as a RemoteSource, and std::get throws on
    // anything else, so a new kind of PlaybackSource needs its own branch here. Only one arm runs,
    // so `mime` is moved once.
    auto plain = local ? open_plain_file(local->path, std::move(mime))
                       : open_plain_remote(std::get<RemoteSource>(source).url, server.plain_origin, std::move(mime));
    if (!plain) return std::unexpected(plain.error());
    entry = std::move(*plain);
  } else {
    if (!app.keyring) return std::unexpected(std::string(kNoAccountKey));
    // The file key must be resolved before the source is opened, because opening takes the key
    // over by move.
    auto file_key = resolve_file_key(*app.keyring, user_id, track_id, *encryption);
    if (!file_key) return std::unexpected(file_key_error_text(file_key.error()));
    auto opened = open_encrypted_source(std::move(source), std::move(*file_key), track_id, encryption->file_id,
                                        encryption->chunk_size, encryption->plaintext_size, std::move(mime));
    if (!opened) return std::unexpected(playback_error_text(opened.error()));
    entry = std::move(*opened);
  }

  std::string token = playback_token();
  // The entry is in the registry before the URL is returned, so a page that asks for it straight
  // away finds its stream.
  server.registry->insert(token, std::move(entry), uptime_now());
  return "http://127.0.0.1:" + std::to_string(server.port) + "/s/" + token;
}

std::expected<ResolvedSource, std::string> resolve_source(const AppPaths& paths, FolderSyncState& folder_sync,
                                                          const WrittenId& user, const WrittenId& track,
                                                          const SourceArg& arg) {
  if (std::holds_alternative<SyncedSourceArg>(arg.kind)) {
    // The lookup compares the ids exactly as the call wrote them.
    auto path = synced_file_for_track(folder_sync, user.text, track.text);
    if (!path) return std::unexpected("This track's original file has moved or changed.");
    // The true flag tells callers that this is the original file: playback_open types it by its
    // name, and the web copy reads it as plaintext.
    return ResolvedSource{LocalSource{std::move(*path)}, true};
  }
  if (const auto* local = std::get_if<LocalSourceArg>(&arg.kind)) {
    // The offline folder goes by the parsed id, unlike the synced lookup, which needs the id's
    // text.
    auto path = offline_file(paths, user.id, local->file);
    if (!path) return std::unexpected(offline_error_text(path.error()));
    return ResolvedSource{LocalSource{std::move(*path)}, false};
  }
  return ResolvedSource{RemoteSource{std::get<RemoteSourceArg>(arg.kind).url}, false};
}

CommandResult playback_open(AppHandle& app, PlaybackServer& server, FolderSyncState& folder_sync, const OpenArgs& args) {
  std::string mime = mime_for_format(args.format);

  auto resolved = resolve_source(app.paths, folder_sync, args.user_id, args.track_id, args.source);
  if (!resolved) return fail(resolved.error());
  if (resolved->synced) {
    // A synced file is typed by its own name, whatever the row says.
    auto format = format_of_path(std::get<LocalSource>(resolved->source).path);
    // The view points into `format`, which lives until the end of this block, so it stays valid
    // during the call. A name without an ending becomes "audio/mpeg", even if the row named
    // another format.
    mime = mime_for_format(format ? std::optional<std::string_view>(*format) : std::nullopt);
  }

  auto url = register_playback_entry(app, server, args.user_id.id, args.track_id.id, args.encryption, std::move(resolved->source),
                                     std::move(mime));
  if (!url) return fail(url.error());
  return ok_json(*url);
}

CommandResult playback_clear(PlaybackServer& server) {
  server.registry->clear();
  // The decoders may be absent, but the registry must be set.
  if (server.decoders) server.decoders->clear();
  return ok_null();
}

}  // namespace velmor
