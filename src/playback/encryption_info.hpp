// The encryption record of a stored track as the pages pass it back from the track row, with the
// user's grant for a track someone else shared. Its ids and keys are parsed as the call is decoded:
// a record that decodes holds only values the key path can use as they are.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "bridge/decode.hpp"
#include "bridge/reply.hpp"
#include "common/ids.hpp"

namespace velmor {

struct GrantInfo {
  Bytes wrapped_key;      // the grant's key envelope
  Uuid recipient_key_id;  // the recipient's account key id
};

struct EncryptionInfo {
  Uuid file_id;
  // The owner's own wrapped file key and the key id it is under: read only without a grant, and
  // the id only with the key (nil otherwise).
  Uuid key_id;
  std::optional<Base64Bytes> wrapped_file_key;
  std::optional<std::uint32_t> chunk_size;      // when given, must equal the header's
  std::optional<std::uint64_t> plaintext_size;  // when given, must equal the header's
  std::optional<GrantInfo> grant;

  // Every field is checked for its kind first, then in the order the key path uses them: the file
  // id, then the grant's key id and envelope, or else the own wrapped key and its key id. A value
  // that does not parse is the whole answer: "Invalid id", "Invalid key grant", "Invalid file key".
  static std::expected<EncryptionInfo, std::string> from_json(const Json& value);
};

}  // namespace velmor
