// Before an encrypted track is read: its file key, from the owner's own wrapped key or from the
// user's grant, and a checked stream over the file whose header says it is the file of that track.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/ids.hpp"
#include "common/secret_bytes.hpp"
#include "playback/encryption_info.hpp"
#include "playback/reader.hpp"
#include "playback/stream.hpp"

namespace velmor {

class Keyring;

// The 32-byte file key, or the message for the user.
std::expected<SecretBytes, std::string> resolve_file_key(Keyring& keyring, const Uuid& user, const Uuid& track,
                                                         const EncryptionInfo& encryption);

// Reads and checks the 48-byte header and builds the stream; decrypts nothing. The row's chunk
// and plaintext sizes are compared only when given.
std::expected<std::shared_ptr<PlaybackEntry>, PlaybackError> open_encrypted_source(
    PlaybackSource source, SecretBytes file_key, const Uuid& track, const Uuid& file,
    std::optional<std::uint32_t> chunk_size, std::optional<std::uint64_t> plaintext_size, std::string mime);

}  // namespace velmor
