// A grant envelope: it opens only as the very envelope sealed for the recipient's identity key with
// that grant's binding, and then to the file key; any other binding or a wrong size never opens.
#include "e2ee/envelope.hpp"
#include "e2ee/file_key.hpp"
#include "fuzz_support.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Bytes secret = fuzz::hex(fuzz::kRecipientSecret);
  static const Bytes envelope = *base64_decode(
      "4IYE1SQUaJlOGI4MfDacj/Wt6fdVh38BVdMMIJR06RrnyNyTDXR7zpyEGU83cRxpM/48TwGcyZP7Yo0bW3Tt9KS4J48yCUi+Uj4ehDwF5olrGoSBKPo1rDQzsmw=");
  static const Bytes file_key = fuzz::hex(fuzz::kFileKey);
  static const Uuid track = fuzz::id(fuzz::kTrack), file = fuzz::id(fuzz::kFile);
  static const Uuid user = fuzz::id(fuzz::kRecipientUser), key = fuzz::id(fuzz::kRecipientKey);
  std::span<const std::uint8_t> input(data, size);

  auto parsed = KeyEnvelope::from_bytes(input);
  fuzz::require(parsed.has_value() == (size == kKeyEnvelopeSize), "exactly 92 bytes");
  if (parsed) fuzz::require(std::ranges::equal(parsed->bytes, input), "keeps the bytes");

  auto opened = unwrap_grant(input, secret, track, file, user, key);
  if (opened) {
    fuzz::require(std::ranges::equal(input, envelope), "only the sealed envelope opens");
    fuzz::require(std::ranges::equal(opened->span(), file_key), "to the sealed key");
  }
  fuzz::require(!unwrap_grant(input, secret, file, track, user, key), "bound to track and file");
  fuzz::require(!unwrap_grant(input, secret, track, file, key, user), "bound to the recipient");
  fuzz::require(!unwrap_grant(input, file_key, track, file, user, key), "only the recipient's secret");
  return 0;
}
