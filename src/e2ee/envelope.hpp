// A 32-byte key sealed for the holder of an X25519 key pair: the sender's ephemeral public key,
// then a SealedKey under a key-encryption key agreed with the recipient's key. Grants and the
// device-link answer use it, each with its own KEK label, extra key material and associated data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/secret_bytes.hpp"
#include "e2ee/primitives.hpp"

namespace velmor {

inline constexpr std::size_t kKeyEnvelopeSize = 92;

struct KeyEnvelope {
  std::array<std::uint8_t, kKeyEnvelopeSize> bytes{};

  // Exactly 92 bytes, nothing else.
  static std::optional<KeyEnvelope> from_bytes(std::span<const std::uint8_t> bytes);
  std::span<const std::uint8_t> ephemeral_public() const { return std::span(bytes).first(kKeySize); }
  std::span<const std::uint8_t> sealed() const { return std::span(bytes).subspan(kKeySize); }
  std::string base64() const;
};

// KEK = hkdf_sha256(shared secret || extra_ikm, ephemeral public || recipient public, kek_label);
// `extra_ikm` is the device-link secret, or empty for grants. Sealing draws a fresh ephemeral key
// pair and nonce; it yields nothing for a recipient key of small order (all-zero shared secret).
std::optional<KeyEnvelope> seal_key_envelope(std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> recipient_public,
                                             std::span<const std::uint8_t> extra_ikm, std::string_view kek_label,
                                             std::string_view aad);

// Opens with the recipient's secret. Nothing unless it opens to exactly 32 bytes.
std::optional<SecretBytes> open_key_envelope(const KeyEnvelope& envelope, std::span<const std::uint8_t> own_secret,
                                             std::span<const std::uint8_t> extra_ikm, std::string_view kek_label,
                                             std::string_view aad);

}  // namespace velmor
