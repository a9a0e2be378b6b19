/*
 * Wraps a file key in two ways: directly under the owner's account key, or in an envelope for a
 * recipient's public key. Both bind the ids into the associated data, so unwrapping must name the
 * same ids that were used for sealing. Unwrap failures are all reported as NoKey, whatever the
 * cause.
 */
#include "e2ee/file_key.hpp"

#include "e2ee/labels.hpp"

namespace velmor {

SealedKey seal_file_key(std::span<const std::uint8_t> file_key, const AccountKey& owner, const Uuid& track,
                        const Uuid& file) {
  return aead_seal(owner.key.span(), file_key, file_key_aad(track, file, owner.key_id));
}

std::expected<SecretBytes, E2eeError> unwrap_own_file_key(std::span<const std::uint8_t> wrapped,
                                                          const AccountKey& owner, const Uuid& track, const Uuid& file,
                                                          const Uuid& key_id) {
  // A row sealed under another account key is turned away before any decryption; after this check
  // the associated data below matches what seal_file_key builds.
  if (key_id != owner.key_id) return std::unexpected(E2eeError{E2eeError::NoKey});
  auto opened = aead_open(owner.key.span(), wrapped, file_key_aad(track, file, key_id));
  // aead_open accepts any plaintext length, so the size is checked here: only a 60-byte input
  // gives 32 bytes.
  if (!opened || opened->size() != kKeySize) return std::unexpected(E2eeError{E2eeError::NoKey});
  return std::move(*opened);
}

std::optional<KeyEnvelope> wrap_grant(std::span<const std::uint8_t> file_key,
                                      std::span<const std::uint8_t> recipient_public, const Uuid& track,
                                      const Uuid& file, const Uuid& recipient_user, const Uuid& recipient_key) {
  // With no extra key material the KEK rests on the X25519 agreement alone; unwrap_grant must pass
  // the same empty value and label.
  return seal_key_envelope(file_key, recipient_public, {}, kGrantKekLabel,
                           grant_aad(track, file, recipient_user, recipient_key));
}

std::expected<SecretBytes, E2eeError> unwrap_grant(std::span<const std::uint8_t> envelope,
                                                   std::span<const std::uint8_t> identity_secret, const Uuid& track,
                                                   const Uuid& file, const Uuid& recipient_user,
                                                   const Uuid& recipient_key) {
  auto parsed = KeyEnvelope::from_bytes(envelope);
  if (!parsed) return std::unexpected(E2eeError{E2eeError::NoKey});
  auto opened = open_key_envelope(*parsed, identity_secret, {}, kGrantKekLabel,
                                  grant_aad(track, file, recipient_user, recipient_key));
  if (!opened) return std::unexpected(E2eeError{E2eeError::NoKey});
  // No size check is needed, as open_key_envelope returns nothing but 32-byte keys.
  return std::move(*opened);
}

}  // namespace velmor
