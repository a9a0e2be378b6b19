// The encryption record of a stored track as the pages pass it back from the track row, with the
// user's grant for a track someone else shared.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "bridge/reply.hpp"

namespace velmor {

struct GrantInfo {
  std::string wrapped_key;       // the grant's key envelope, standard base64
  std::string recipient_key_id;  // the recipient's account key id

  static std::expected<GrantInfo, std::string> from_json(const Json& value);
};

struct EncryptionInfo {
  std::string file_id;
  std::string key_id;
  std::optional<std::string> wrapped_file_key;
  std::optional<std::uint32_t> chunk_size;      // when given, must equal the header's
  std::optional<std::uint64_t> plaintext_size;  // when given, must equal the header's
  std::optional<GrantInfo> grant;

  static std::expected<EncryptionInfo, std::string> from_json(const Json& value);
};

}  // namespace velmor
