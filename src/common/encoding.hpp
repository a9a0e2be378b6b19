// Text forms of bytes. Decoding accepts only the canonical form, so one value has one spelling.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/secret_bytes.hpp"

namespace velmor {

// Standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Refuses anything but the canonical padded form: wrong length, foreign characters, misplaced
// padding, white space, or non-zero bits after the last byte.
std::optional<Bytes> base64_decode(std::string_view text);
std::optional<SecretBytes> base64_decode_secret(std::string_view text);

// URL-safe alphabet without padding (playback tokens).
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Digits of either case, an even count.
std::optional<Bytes> hex_decode(std::string_view text);

// Decodes %XX escapes (either case); none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);
// A path for a URL: every byte but the unreserved ones and "/" as an upper-case %XX escape.
std::string percent_encode_path(std::string_view path);

}  // namespace velmor
