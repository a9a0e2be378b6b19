/*
 * Obtains the key of an encrypted track and opens its file as a playback entry. resolve_file_key
 * loads the user's account key, then takes the grant's envelope when there is one and the owner's
 * wrapped key otherwise. open_encrypted_source takes a file key, compares the file's header with
 * what the caller expects, and moves source and key into a new entry.
 */
#include "playback/encrypted_source.hpp"

#include "e2ee/account_key.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/identity.hpp"
#include "e2ee/track_file.hpp"
#include "platform/keyring.hpp"

namespace velmor {

std::expected<SecretBytes, FileKeyError> resolve_file_key(Keyring& keyring, const Uuid& user, const Uuid& track,
                                                          const EncryptionInfo& encryption) {
  auto refused = [](FileKeyRefusal why) { return std::unexpected(FileKeyError(why)); };
  auto loaded = load_account_key(keyring, user);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return refused(FileKeyRefusal::NoAccountKey);
  const AccountKey& account = **loaded;

  const Uuid& file = encryption.file_id;

  if (const auto& grant = encryption.grant) {
    // Compared before unwrapping, so a grant for another account key gets its own refusal instead
    // of an unwrap error.
    if (grant->recipient_key_id != account.key_id) return refused(FileKeyRefusal::GrantOutdated);
    SecretBytes identity = derive_identity_key(user, account);
    auto key = unwrap_grant(grant->wrapped_key, identity.span(), track, file, user, account.key_id);
    if (!key) return std::unexpected(std::move(key.error()));
    return std::move(*key);
  }

  if (!encryption.wrapped_file_key) return refused(FileKeyRefusal::NoDetails);
  const Uuid& key_id = encryption.key_id;
  auto key = unwrap_own_file_key(encryption.wrapped_file_key->bytes, account, track, file, key_id);
  // The unwrap is tried even when the key ids differ; they are compared after it fails, to choose
  // the refusal.
  if (!key) return refused(key_id != account.key_id ? FileKeyRefusal::OlderKey : FileKeyRefusal::NoAccountKey);
  return std::move(*key);
}

std::expected<std::shared_ptr<PlaybackEntry>, PlaybackError> open_encrypted_source(
    PlaybackSource source, SecretBytes file_key, const Uuid& track, const Uuid& file,
    std::optional<std::uint32_t> chunk_size, std::optional<std::uint64_t> plaintext_size, std::string mime) {
  // Has to come before the source is moved into the entry below.
  auto bytes = fetch_cipher_range(source, 0, kTrackHeaderSize);
  if (!bytes) return std::unexpected(bytes.error());
  auto header = TrackHeader::parse(*bytes);
  if (!header) return std::unexpected(std::move(header.error()));
  if (header->file_id != file || (chunk_size && *chunk_size != header->layout.chunk_size) ||
      (plaintext_size && *plaintext_size != header->layout.plaintext_size))
    return std::unexpected(E2eeError{E2eeError::TrackMismatch});

  auto entry = std::make_shared<PlaybackEntry>();
  entry->source = std::move(source);
  // The plaintext's length from the header, not the length of the encrypted file.
  entry->size = header->layout.plaintext_size;
  entry->encryption = StreamEncryption{.file_key = std::move(file_key), .track_id = track, .header = *header};
  entry->mime = std::move(mime);
  entry->created = uptime_now();
  return entry;
}

}  // namespace velmor
