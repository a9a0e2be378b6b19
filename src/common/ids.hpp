// Record ids (UUIDs). Accepted as 32 hex digits, the hyphenated form, that form in braces, or after
// "urn:uuid:", digits of either case; always written as 36 lower-case characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static std::optional<Uuid> parse(std::string_view text);
  // A fresh version-4 id from the operating system's random service.
  static Uuid random();

  std::string text() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace velmor
