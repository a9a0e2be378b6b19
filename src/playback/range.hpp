// The value of a request's "Range" field, as the audio element sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor {

struct ByteRange {
  std::uint64_t start = 0;  // inclusive
  std::uint64_t end = 0;    // exclusive, at most the stream's size
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Only the first range of a list counts. None when the value is malformed or the range does not
// overlap a stream of `total` bytes.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t total);

}  // namespace velmor
