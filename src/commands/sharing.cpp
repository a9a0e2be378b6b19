/*
 * Does two jobs: it wraps the keys of encrypted files for recipients' public keys, and it uploads
 * a track's plaintext to storage as a web copy. For grants, the owner's account key is loaded
 * once, the items are sealed over one or more ranges, and rows are built from the envelopes by
 * matching index. For a web copy, the path and the target are checked first, then the source is
 * resolved and opened as the same kind of entry that playback uses, and a reader over that entry
 * feeds the upload.
 */
#include "commands/sharing.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "commands/key_text.hpp"
#include "commands/storage_text.hpp"
#include "common/encoding.hpp"
#include "common/ids.hpp"
#include "common/threads.hpp"
#include "bridge/decode.hpp"
#include "e2ee/account_key.hpp"
#include "playback/encrypted_source.hpp"
#include "e2ee/file_key.hpp"
#include "playback/read_ahead.hpp"
#include "playback/reader.hpp"
#include "playback/server_state.hpp"
#include "transfer/storage.hpp"

namespace velmor {

std::expected<GrantItem, std::string> GrantItem::from_json(const Json& value) {
  Fields f(value);
  // The ids stay text here and are parsed in wrap_item, so a malformed id drops its own item and
  // does not fail the whole call.
  GrantItem item{.track_id = f.get<std::string>("trackId"),
                 .file_id = f.get<std::string>("fileId"),
                 .key_id = f.get<std::string>("keyId"),
                 .wrapped_file_key = f.get<std::string>("wrappedFileKey"),
                 .recipient_user_id = f.get<std::string>("recipientUserId"),
                 .recipient_key_id = f.get<std::string>("recipientKeyId"),
                 .recipient_public_key = f.get<std::string>("recipientPublicKey")};
  if (auto e = f.error()) return std::unexpected(*e);
  return item;
}

namespace {

// Items of one track come together (the backend lists them by track), so the owner's file key is
// opened once per run of items and not once per recipient.
struct OpenedFileKey {
  // Points into the caller's vector of items, which must stay in place while this is used. It is
  // null before the first item, so same_source then answers false.
  const GrantItem* from = nullptr;
  std::optional<SecretBytes> key;

  bool same_source(const GrantItem& item) const {
    // These four fields are what the file key is unwrapped from; if one were left out, an item
    // could be given the key of another source.
    return from && from->track_id == item.track_id && from->file_id == item.file_id && from->key_id == item.key_id &&
           from->wrapped_file_key == item.wrapped_file_key;
  }
};

// The new envelope for one item, or none when the item does not pass its checks.
std::optional<KeyEnvelope> wrap_item(const GrantItem& item, const AccountKey& owner, OpenedFileKey& opened) {
  auto track = Uuid::parse(item.track_id);
  auto file = Uuid::parse(item.file_id);
  auto key_id = Uuid::parse(item.key_id);
  auto recipient = Uuid::parse(item.recipient_user_id);
  auto recipient_key = Uuid::parse(item.recipient_key_id);
  if (!track || !file || !key_id || !recipient || !recipient_key) return std::nullopt;
  // The wrapped key can be opened only with the account key it names, so an item for another key
  // is dropped before any unwrapping.
  if (*key_id != owner.key_id) return std::nullopt;
  auto recipient_public = base64_decode(item.recipient_public_key);
  if (!recipient_public || recipient_public->size() != kKeySize) return std::nullopt;
  if (!opened.same_source(item)) {
    // The source is noted and the old key dropped before the unwrapping is tried. A failure is
    // thus remembered: later items of the same run skip the work and get no envelope, and none can
    // receive the previous file's key.
    opened.from = &item;
    opened.key.reset();
    if (auto wrapped = base64_decode(item.wrapped_file_key)) {
      if (auto key = unwrap_own_file_key(*wrapped, owner, *track, *file, *key_id)) opened.key = std::move(*key);
    }
  }
  if (!opened.key) return std::nullopt;
  // A recipient key of small order gets no grant: anyone could open it.
  return wrap_grant(opened.key->span(), *recipient_public, *track, *file, *recipient, *recipient_key);
}

// Below this many items per thread, starting a thread costs more than it saves.
constexpr std::size_t kItemsPerWorker = 64;
constexpr unsigned kMaxWorkers = 8;

// Every item's envelope, in input order. Each item is independent public-key work, so large
// batches are split into contiguous ranges sealed on a few threads, joined before answering.
std::vector<std::optional<KeyEnvelope>> wrap_all(const std::vector<GrantItem>& items, const AccountKey& owner) {
  std::vector<std::optional<KeyEnvelope>> envelopes(items.size());
  // Each range has its own OpenedFileKey and writes only its own slots of a vector sized
  // beforehand, so the threads need no lock. A run of items cut by a range boundary costs one more
  // unwrapping.
  auto seal_range = [&](std::size_t begin, std::size_t end) {
    OpenedFileKey opened;
    for (std::size_t i = begin; i < end; ++i) envelopes[i] = wrap_item(items[i], owner, opened);
  };
  // 100 items give 100 / 64 = 1 worker, 300 give 4, and 10000 give 156, cut to 8 or to the
  // hardware's thread count if that is lower. hardware_threads() must be at least 1, since clamp
  // needs an upper bound no smaller than its lower one.
  const std::size_t workers =
      std::clamp<std::size_t>(items.size() / kItemsPerWorker, 1, std::min<std::size_t>(hardware_threads(), kMaxWorkers));
  split_over_ranges(items.size(), workers, "velmor-seal", seal_range);
  return envelopes;
}

}  // namespace

CommandResult grants_wrap(Keyring& keyring, const Uuid& user, const std::vector<GrantItem>& items) {
  auto owner = load_account_key(keyring, user);
  if (!owner) return fail(keychain_error_text(owner.error()));
  // A keychain that could not be read and a user without a stored key are separate cases with
  // separate messages.
  if (!*owner) return fail(std::string(kNoAccountKey));

  auto envelopes = wrap_all(items, **owner);
  Json rows = Json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A rejected item leaves no row and raises no error: three items with the second rejected give
    // two rows. Callers must match rows by their ids and not by position.
    if (!envelopes[i]) continue;
    const auto& item = items[i];
    Json row = Json::object();
    row["track_id"] = item.track_id;
    row["file_id"] = item.file_id;
    row["recipient_user_id"] = item.recipient_user_id;
    row["recipient_key_id"] = item.recipient_key_id;
    row["wrapped_key"] = envelopes[i]->base64();
    rows.push_back(std::move(row));
  }
  return ok_json(std::move(rows));
}

std::expected<WebCopyArgs, std::string> WebCopyArgs::from_json(const Json& value) {
  Fields f(value);
  // The encryption details are required here, unlike in OpenArgs, because web_copy_stream resolves
  // the file key for a synced track as well.
  WebCopyArgs args{.user_id = f.get<WrittenId>("userId"),
                   .track_id = f.get<WrittenId>("trackId"),
                   .source = f.get<SourceArg>("source"),
                   .encryption = f.get<EncryptionInfo>("encryption"),
                   .path = f.get<std::string>("path"),
                   .content_type = f.get<std::string>("contentType"),
                   .supabase_url = f.get<std::string>("supabaseUrl"),
                   .anon_key = f.get<std::string>("anonKey"),
                   .access_token = f.get<std::string>("accessToken")};
  if (auto e = f.error()) return std::unexpected(*e);
  return args;
}

namespace {

// The stream a web copy reads: the encrypted file checked against the track, or, for a synced
// track, the original file itself, which is the plaintext already.
std::expected<std::shared_ptr<PlaybackEntry>, std::string> web_copy_stream(AppHandle& app, const WebCopyArgs& args,
                                                                           PlaybackSource source, bool plain) {
  const Uuid& track = args.track_id.id;
  if (!app.keyring) return std::unexpected(std::string(kNoAccountKey));
  // A plain source is read without this key, yet resolving it must still succeed, so a synced
  // original is uploaded only when the track's file key can be had for this user.
  auto file_key = resolve_file_key(*app.keyring, args.user_id.id, track, args.encryption);
  if (!file_key) return std::unexpected(file_key_error_text(file_key.error()));
  // std::get cannot fail here: `plain` comes from the synced flag, which resolve_source sets only
  // together with a LocalSource.
  if (plain) return open_plain_file(std::get<LocalSource>(source).path, args.content_type);
  auto entry = open_encrypted_source(std::move(source), std::move(*file_key), track, args.encryption.file_id,
                                     args.encryption.chunk_size, args.encryption.plaintext_size, args.content_type);
  if (!entry) return std::unexpected(playback_error_text(entry.error()));
  return std::move(*entry);
}

}  // namespace

CommandResult web_copy_upload(AppHandle& app, PlaybackServer& server, FolderSyncState& folder_sync,
                              const WebCopyArgs& args) {
  const Uuid& user = args.user_id.id;
  const Uuid& track = args.track_id.id;
  std::string prefix = user.text() + "/web/" + track.text() + ".";
  // The object must lie in the user's own web folder and be named after the track, with only the
  // ending left open. The ".." test keeps that ending from climbing out, as "/../../x" would.
  if (!args.path.starts_with(prefix) || args.path.find("..") != std::string::npos)
    return fail("Invalid web copy path");
  StorageTarget target{.supabase_url = args.supabase_url, .anon_key = args.anon_key, .access_token = args.access_token};
  // Checked before a source is resolved or a key is loaded, so a bad target costs no such work.
  // `target` is moved into the post further down and must not be used after that.
  if (auto checked = check_storage_target(target); !checked) return fail(storage_target_text(checked.error()));

  auto resolved = resolve_source(app.paths, folder_sync, args.user_id, args.track_id, args.source);
  if (!resolved) return fail(resolved.error());

  auto entry = web_copy_stream(app, args, std::move(resolved->source), resolved->synced);
  if (!entry) return fail(entry.error());
  const std::uint64_t size = (*entry)->size;
  // One `size` serves both the reader and the post, so the announced length and the range to read
  // agree. The body is shared because the post's callback keeps its own hold on it for as long as
  // the upload reads.
  auto body = std::make_shared<PlaybackBody>(server.read_ahead, *entry, Bytes{}, 0, size);
  StoragePost post{.target = std::move(target),
                   .object_path = args.path,
                   .content_type = args.content_type,
                   .size = size,
                   .upsert = true,
                   .body = [body](std::span<std::uint8_t> buffer) { return body->read(buffer); },
                   .timeout = std::chrono::hours(1)};
  if (auto posted = post_to_storage(post); !posted) return fail(storage_error_text(posted.error()));
  return ok_null();
}

}  // namespace velmor
