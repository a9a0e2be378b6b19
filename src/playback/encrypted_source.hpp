// Before an encrypted track is read: its file key, from the owner's own wrapped key or from the
// user's grant, and a checked stream over the file whose header says it is the file of that track.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/ids.hpp"
#include "common/secret_bytes.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/error.hpp"
#include "playback/encryption_info.hpp"
#include "playback/reader.hpp"
#include "playback/stream.hpp"

namespace velmor {

class Keyring;

// Why a track's file key cannot be had, besides the keychain's and the grant envelope's own errors.
// Ids and keys that do not parse were refused as the call was decoded (EncryptionInfo).
enum class FileKeyRefusal : std::uint8_t {
  NoAccountKey,   // no account key for the user on this computer, or the own wrapped key does not open
  GrantOutdated,  // the grant was made for another account key of the user
  NoDetails,      // neither a grant nor a wrapped file key
  OlderKey,       // the own wrapped key is under another key id than the stored one
};
// The commands word it for the user.
using FileKeyError = std::variant<FileKeyRefusal, KeychainError, E2eeError>;

// The 32-byte file key.
std::expected<SecretBytes, FileKeyError> resolve_file_key(Keyring& keyring, const Uuid& user, const Uuid& track,
                                                         const EncryptionInfo& encryption);

// Reads and checks the 48-byte header and builds the stream; decrypts nothing. The row's chunk
// and plaintext sizes are compared only when given.
std::expected<std::shared_ptr<PlaybackEntry>, PlaybackError> open_encrypted_source(
    PlaybackSource source, SecretBytes file_key, const Uuid& track, const Uuid& file,
    std::optional<std::uint32_t> chunk_size, std::optional<std::uint64_t> plaintext_size, std::string mime);

}  // namespace velmor
