/*
 * Converts UUID text to 16 bytes and back: parsing strips any wrapper, collects the 32 digits and
 * leaves it to hex_decode to refuse bad ones.
 */
#include "common/ids.hpp"

#include "common/encoding.hpp"
#include "common/random.hpp"

namespace velmor {

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
    // Only the hyphenated form may follow the prefix; 32 bare digits are refused here.
    if (text.size() != 36) return std::nullopt;
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place != (text[i] == '-')) return std::nullopt;
      if (!dash_place) digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  auto bytes = hex_decode(digits);
  if (!bytes) return std::nullopt;
  Uuid id;
  std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
  return id;
}

Uuid Uuid::random() {
  Uuid id;
  fill_random(id.bytes);
  // The top four bits become version 4 and, in byte 8, the top two become binary 10: 0xff turns
  // into 0x4f here and 0xbf there.
  id.bytes[6] = (id.bytes[6] & 0x0f) | 0x40;
  id.bytes[8] = (id.bytes[8] & 0x3f) | 0x80;
  return id;
}

std::string Uuid::text() const {
  std::string hex = hex_encode(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace velmor
