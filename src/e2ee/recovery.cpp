/*
 * Derives a sealing key from the phrase entropy and salt, and with it seals or opens the account
 * key; both directions must derive that key and the associated data identically.
 */
#include "e2ee/recovery.hpp"

#include "e2ee/labels.hpp"

namespace velmor {

SealedKey wrap_for_recovery(const AccountKey& key, const Uuid& user, std::span<const std::uint8_t> entropy,
                            std::span<const std::uint8_t> salt) {
  SecretBytes kek = hkdf_sha256(entropy, salt, kRecoveryKekLabel);
  return aead_seal(kek.span(), key.key.span(), account_key_aad(user, key.key_id));
}

std::expected<AccountKey, E2eeError> unwrap_recovery(std::span<const std::uint8_t> wrapped, const Uuid& user,
                                                     const Uuid& key_id, std::span<const std::uint8_t> entropy,
                                                     std::span<const std::uint8_t> salt) {
  SecretBytes kek = hkdf_sha256(entropy, salt, kRecoveryKekLabel);
  auto opened = aead_open(kek.span(), wrapped, account_key_aad(user, key_id));
  // A failed tag cannot tell a wrong phrase from a wrong salt, wrong ids or damaged bytes, so all
  // of them give this one error.
  if (!opened || opened->size() != kKeySize) return std::unexpected(E2eeError{E2eeError::WrongPhrase});
  return AccountKey{std::move(*opened), key_id};
}

}  // namespace velmor
