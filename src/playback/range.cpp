/*
 * Turns a "Range" value into a half-open byte range clipped to the stream, or none. The text is
 * cut to its first range and split at the dash; an empty side selects the suffix or open-ended
 * form, and a final check refuses empty results.
 */
#include "playback/range.hpp"

#include <limits>
#include <string>

#include "common/text.hpp"

namespace velmor {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One or more digits, optionally after a single "+", below 2^64.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since an unsigned overflow would wrap silently.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t total) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  value = value.substr(0, value.find(','));
  std::string first = trim_unicode_space(value);

  auto dash = first.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string_view before = std::string_view(first).substr(0, dash);
  std::string_view after = std::string_view(first).substr(dash + 1);

  ByteRange range;
  if (before.empty()) {
    auto n = parse_number(after);
    if (!n) return std::nullopt;
    // Of 1000 bytes, "-200" starts at 800; "-5000" is clipped and starts at 0.
    range.start = total - std::min(*n, total);
    range.end = total;
  } else {
    auto a = parse_number(before);
    if (!a) return std::nullopt;
    range.start = *a;
    if (after.empty()) {
      range.end = total;
    } else {
      auto b = parse_number(after);
      if (!b) return std::nullopt;
      // "0-99" ends at 100; the largest number is kept as it is, because adding one would wrap to
      // 0.
      range.end = std::min(total, *b == kMax ? kMax : *b + 1);
    }
  }
  // Also refuses "5-3", "-0" and any range of an empty stream.
  if (range.start >= total || range.start >= range.end) return std::nullopt;
  return range;
}

}  // namespace velmor
