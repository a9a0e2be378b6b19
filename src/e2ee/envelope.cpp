/*
 * Seals a 32-byte key to an X25519 public key and opens it again. Both directions run the key
 * agreement and pass its result through envelope_kek, so they reach the same KEK only when extra
 * key material, label and both public keys match. The associated data plays no part in the KEK; it
 * is checked when the sealed part is opened.
 */
#include "e2ee/envelope.hpp"

#include <algorithm>

#include "common/encoding.hpp"

namespace velmor {
namespace {

SecretBytes envelope_kek(const SecretBytes& shared, std::span<const std::uint8_t> extra_ikm,
                         std::span<const std::uint8_t> ephemeral_public, std::span<const std::uint8_t> recipient_public,
                         std::string_view kek_label) {
  // The shared secret is 32 bytes long, so the extra material starts at a fixed offset and no
  // length field is needed.
  SecretBytes ikm(shared.size() + extra_ikm.size());
  std::copy(shared.span().begin(), shared.span().end(), ikm.data());
  std::copy(extra_ikm.begin(), extra_ikm.end(), ikm.data() + shared.size());
  // Both public keys must be 32 bytes, or the copies would overrun or misalign the salt. Ephemeral
  // first, recipient second: swapping them changes the KEK.
  std::array<std::uint8_t, 2 * kKeySize> salt{};
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), salt.begin());
  std::copy(recipient_public.begin(), recipient_public.end(), salt.begin() + kKeySize);
  return hkdf_sha256(ikm.span(), salt, kek_label);
}

}  // namespace

std::optional<KeyEnvelope> KeyEnvelope::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kKeyEnvelopeSize) return std::nullopt;
  KeyEnvelope envelope;
  std::copy(bytes.begin(), bytes.end(), envelope.bytes.begin());
  return envelope;
}

std::string KeyEnvelope::base64() const { return base64_encode(bytes); }

std::optional<KeyEnvelope> seal_key_envelope(std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> recipient_public,
                                             std::span<const std::uint8_t> extra_ikm, std::string_view kek_label,
                                             std::string_view aad) {
  // Checked first because envelope_kek copies this key into a fixed-size salt without looking at
  // its length.
  if (recipient_public.size() != kKeySize) return std::nullopt;
  SecretBytes ephemeral = random_key();
  PublicKey ephemeral_public = x25519_public_key(ephemeral.span());
  auto shared = x25519_shared_secret(ephemeral.span(), recipient_public);
  if (!shared) return std::nullopt;
  SecretBytes kek = envelope_kek(*shared, extra_ikm, ephemeral_public, recipient_public, kek_label);
  SealedKey sealed = aead_seal(kek.span(), key, aad);
  KeyEnvelope envelope;
  // Layout: ephemeral key in bytes 0-31, nonce in 32-43, ciphertext in 44-75, tag in 76-91.
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), envelope.bytes.begin());
  std::copy(sealed.bytes.begin(), sealed.bytes.end(), envelope.bytes.begin() + kKeySize);
  return envelope;
}

std::optional<SecretBytes> open_key_envelope(const KeyEnvelope& envelope, std::span<const std::uint8_t> own_secret,
                                             std::span<const std::uint8_t> extra_ikm, std::string_view kek_label,
                                             std::string_view aad) {
  // The envelope does not carry the recipient's public key, so it is recomputed here to rebuild
  // the salt used for sealing.
  PublicKey own_public = x25519_public_key(own_secret);
  auto shared = x25519_shared_secret(own_secret, envelope.ephemeral_public());
  if (!shared) return std::nullopt;
  SecretBytes kek = envelope_kek(*shared, extra_ikm, envelope.ephemeral_public(), own_public, kek_label);
  // Only the KEK is needed from here on.
  shared->wipe();
  auto opened = aead_open(kek.span(), envelope.sealed(), aad);
  if (!opened || opened->size() != kKeySize) return std::nullopt;
  return opened;
}

}  // namespace velmor
