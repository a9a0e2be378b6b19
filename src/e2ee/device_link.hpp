// Device linking: a short-lived X25519 key pair and secret shown to the phone as a QR code; the
// phone answers with the account key in a KeyEnvelope that only this session opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "common/ids.hpp"
#include "common/secret_bytes.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/error.hpp"
#include "e2ee/primitives.hpp"
#include "platform/uptime.hpp"

namespace velmor {

// A session is accepted up to and including this age on the uptime clock.
inline constexpr std::chrono::seconds kLinkSessionLifetime{330};

struct LinkSession {
  SecretBytes link_key;     // X25519 secret
  SecretBytes link_secret;  // reaches the phone only through the QR code
  Uuid request_id;
  UptimeDuration created{};

  // Fresh key, secret and request id, in that order.
  static LinkSession create(UptimeDuration now);
  PublicKey public_key() const;
  // "velmor-link:1:{request id}:{public key hex}:{link secret hex}", 180 characters.
  std::string qr_payload() const;
  bool expired(UptimeDuration now) const;
};

// KEK = hkdf_sha256(X25519(link key, ephemeral) || link secret, ephemeral || session public,
// device-link KEK label); the sealed key is bound to user, request and key id. NoKey for anything
// but a 92-byte envelope that opens to 32 bytes.
std::expected<AccountKey, E2eeError> unwrap_device_link(std::span<const std::uint8_t> envelope,
                                                        const LinkSession& session, const Uuid& user,
                                                        const Uuid& request, const Uuid& key_id);

}  // namespace velmor
