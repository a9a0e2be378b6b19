// The building blocks of every key operation: HKDF-SHA-256 to 32 bytes, sealing one 32-byte key
// with AES-256-GCM, and X25519. Stateless; safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/secret_bytes.hpp"

namespace velmor {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kSealedKeySize = 60;  // nonce 12, ciphertext 32, tag 16

// A 32-byte key sealed with AES-256-GCM: nonce, ciphertext, tag.
struct SealedKey {
  std::array<std::uint8_t, kSealedKeySize> bytes{};
  std::string base64() const;
};

using PublicKey = std::array<std::uint8_t, kKeySize>;

// RFC 5869 with one output block. An empty salt counts as absent, that is as 32 zero bytes (HMAC
// gives both the same key). `info` is a label's bytes.
SecretBytes hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info);

// Seals exactly 32 bytes under a 32-byte key with a fresh random nonce.
SealedKey aead_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext, std::string_view aad);

// Opens nonce || ciphertext || tag of any length under a 32-byte key. Nothing for a short input or
// one that does not verify; no plaintext of a failed opening is handed out. Callers expecting a key
// must still check that the result is 32 bytes.
std::optional<SecretBytes> aead_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                                     std::string_view aad);

// RFC 7748: the secret (any 32 bytes; clamped in use) times the base point.
PublicKey x25519_public_key(std::span<const std::uint8_t> secret);
// The shared secret with a 32-byte peer key. Nothing when the result is all zeros (a peer key of
// small order): sealing under it would use a key anyone can compute.
std::optional<SecretBytes> x25519_shared_secret(std::span<const std::uint8_t> secret,
                                                std::span<const std::uint8_t> peer_public);

// 32 bytes from the operating system's random service.
SecretBytes random_key();

}  // namespace velmor
