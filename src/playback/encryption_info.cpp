#include "playback/encryption_info.hpp"

#include <limits>

#include "bridge/decode.hpp"

namespace velmor {

std::expected<GrantInfo, std::string> GrantInfo::from_json(const Json& value) {
  Fields f(value);
  GrantInfo grant{.wrapped_key = f.get<std::string>("wrappedKey"),
                  .recipient_key_id = f.get<std::string>("recipientKeyId")};
  if (auto e = f.error()) return std::unexpected(*e);
  return grant;
}

std::expected<EncryptionInfo, std::string> EncryptionInfo::from_json(const Json& value) {
  Fields f(value);
  EncryptionInfo info{.file_id = f.get<std::string>("fileId"),
                      .key_id = f.get<std::string>("keyId"),
                      .wrapped_file_key = f.get<std::optional<std::string>>("wrappedFileKey")};
  auto chunk = f.get<std::optional<std::uint64_t>>("chunkSize");
  info.plaintext_size = f.get<std::optional<std::uint64_t>>("plaintextSize");
  info.grant = f.get<std::optional<GrantInfo>>("grant");
  if (auto e = f.error()) return std::unexpected(*e);
  if (chunk) {
    if (*chunk > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("field \"chunkSize\": expected an unsigned 32-bit integer, found a larger number");
    info.chunk_size = static_cast<std::uint32_t>(*chunk);
  }
  return info;
}

}  // namespace velmor
