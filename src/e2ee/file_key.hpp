// A track file's key: sealed under the owner's account key for the track row, and sealed again for
// each recipient the track is shared with (a grant, a KeyEnvelope for the recipient's identity).
#pragma once

#include <expected>
#include <optional>
#include <span>

#include "common/ids.hpp"
#include "common/secret_bytes.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/envelope.hpp"
#include "e2ee/error.hpp"
#include "e2ee/primitives.hpp"

namespace velmor {

// The track row's wrapped_file_key: aead_seal under the account key with file_key_aad(track, file,
// the account key's id).
SealedKey seal_file_key(std::span<const std::uint8_t> file_key, const AccountKey& owner, const Uuid& track,
                        const Uuid& file);

// NoKey when `key_id` is not the account key's id or the bytes do not open to 32 bytes.
std::expected<SecretBytes, E2eeError> unwrap_own_file_key(std::span<const std::uint8_t> wrapped,
                                                          const AccountKey& owner, const Uuid& track, const Uuid& file,
                                                          const Uuid& key_id);

// A grant envelope for the recipient's identity public key, bound by grant_aad. Fresh ephemeral key
// and nonce on every call. Nothing for a recipient key of small order.
std::optional<KeyEnvelope> wrap_grant(std::span<const std::uint8_t> file_key,
                                      std::span<const std::uint8_t> recipient_public, const Uuid& track,
                                      const Uuid& file, const Uuid& recipient_user, const Uuid& recipient_key);

// Opens a grant with the recipient's identity secret (derive_identity_key). NoKey for an envelope
// that is not 92 bytes or does not open.
std::expected<SecretBytes, E2eeError> unwrap_grant(std::span<const std::uint8_t> envelope,
                                                   std::span<const std::uint8_t> identity_secret, const Uuid& track,
                                                   const Uuid& file, const Uuid& recipient_user,
                                                   const Uuid& recipient_key);

}  // namespace velmor
