/*
 * Decodes the encryption record in two passes: first the kind of each field, the grant's two
 * included, then the ids and base64 texts that the chosen path needs. A failure ends the decoding
 * with an error text. With a grant, the owner's key fields are not parsed; without one, they are
 * parsed if a wrapped key is given.
 */
#include "playback/encryption_info.hpp"

#include <limits>

#include "common/encoding.hpp"

namespace velmor {
namespace {

// The grant as written, read before anything in it is parsed.
struct WrittenGrant {
  std::string wrapped_key;
  std::string recipient_key_id;
};

std::expected<WrittenGrant, std::string> written_grant(const Json& value) {
  Fields f(value);
  WrittenGrant grant{.wrapped_key = f.get<std::string>("wrappedKey"),
                     .recipient_key_id = f.get<std::string>("recipientKeyId")};
  if (auto e = f.error()) return std::unexpected(in_context("field \"grant\": ", *e));
  return grant;
}

}  // namespace

std::expected<EncryptionInfo, std::string> EncryptionInfo::from_json(const Json& value) {
  Fields f(value);
  auto file_id = f.get<std::string>("fileId");
  auto key_id = f.get<std::string>("keyId");
  auto wrapped_file_key = f.get<std::optional<std::string>>("wrappedFileKey");
  auto chunk = f.get<std::optional<std::uint64_t>>("chunkSize");
  auto plaintext_size = f.get<std::optional<std::uint64_t>>("plaintextSize");
  auto grant = f.get<std::optional<Json>>("grant");
  if (auto e = f.error()) return std::unexpected(*e);
  // Read before the file id is parsed, so a grant with a field of the wrong kind is reported ahead
  // of an invalid file id.
  std::optional<WrittenGrant> written;
  if (grant) {
    auto read = written_grant(*grant);
    if (!read) return std::unexpected(read.error());
    written = std::move(*read);
  }
  EncryptionInfo info{.plaintext_size = plaintext_size};
  if (chunk) {
    // Read as 64 bits so that the narrowing can be checked: 4294967295 passes, 4294967296 is
    // refused rather than cut to 0.
    if (*chunk > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("field \"chunkSize\": expected an unsigned 32-bit integer, found a larger number");
    info.chunk_size = static_cast<std::uint32_t>(*chunk);
  }

  auto file = Uuid::parse(file_id);
  if (!file) return invalid_id();
  info.file_id = *file;
  if (written) {
    // With a grant the owner's wrapped key is not the user's to open: it is left as it came.
    auto recipient_key = Uuid::parse(written->recipient_key_id);
    if (!recipient_key) return invalid_id();
    auto envelope = base64_decode(written->wrapped_key);
    if (!envelope) return std::unexpected(std::string(kInvalidKeyGrant));
    info.grant = GrantInfo{.wrapped_key = std::move(*envelope), .recipient_key_id = *recipient_key};
    return info;
  }
  // keyId has not been parsed at this point, so a malformed one does not fail a record without a
  // wrapped key.
  if (!wrapped_file_key) return info;  // the key path says there are no details
  auto wrapped = base64_decode(*wrapped_file_key);
  if (!wrapped) return std::unexpected(std::string(kInvalidFileKey));
  auto key = Uuid::parse(key_id);
  if (!key) return invalid_id();
  info.wrapped_file_key = Base64Bytes{std::move(*wrapped)};
  info.key_id = *key;
  return info;
}

}  // namespace velmor
