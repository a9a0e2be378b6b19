// Checks an update package against the built-in public key: minisign signatures over Ed25519.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

// `public_key` and `signature` are as the release manifest and the configuration carry them:
// standard base64 of the minisign key file and of the ".minisig" file. Both the signature over the
// package (pure or pre-hashed Ed25519) and the global signature over its trusted comment must verify,
// under the key id of the public key. Answers the trusted comment, which binds what the package is.
std::expected<std::string, std::string> verify_update_signature(std::string_view public_key, std::string_view signature,
                                                                std::span<const std::uint8_t> package);
// Checks only the global signature over the trusted comment (no package needed) and answers the
// comment: enough to trust what a release claims to be before downloading it.
std::expected<std::string, std::string> verify_trusted_comment(std::string_view public_key, std::string_view signature);

// What a trusted comment says of its package: fields "version:" and "platform:", separated by tabs
// or spaces from the other fields minisign writes ("timestamp:", "file:"). Each must appear once.
struct SignedRelease {
  std::string version;
  std::string platform;
};
std::expected<SignedRelease, std::string> signed_release_of(std::string_view trusted_comment);

// Plain Ed25519 verification (RFC 8032), exposed for the standard test vectors.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message);

}  // namespace velmor
