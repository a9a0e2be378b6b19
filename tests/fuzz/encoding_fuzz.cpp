// base64, hex and record ids: whatever decodes is the one canonical spelling of its value, so it
// encodes back to the input (hex and ids in lower case).
#include <algorithm>
#include <cctype>

#include "fuzz_support.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });

  if (auto bytes = base64_decode(text)) fuzz::require(base64_encode(*bytes) == text, "base64 round trip");
  if (auto secret = base64_decode_secret(text)) fuzz::require(base64_encode(secret->span()) == text, "secret base64");
  if (auto bytes = hex_decode(text)) fuzz::require(hex_encode(*bytes) == lower, "hex round trip");
  if (auto uuid = Uuid::parse(text)) {
    auto written = uuid->text();
    std::string digits = lower;
    std::erase(digits, '-');
    fuzz::require(written.size() == 36 && digits.find(hex_encode(uuid->bytes)) != std::string::npos,
                  "id text holds the digits read");
    fuzz::require(Uuid::parse(written) == uuid, "id round trip");
  }
  return 0;
}
