// The Range header: a range that parses lies inside the stream and is not empty.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "playback/range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t total = 0;
  for (int i = 0; i < 8; ++i) total = total << 8 | data[i];
  total >>= (data[0] & 7) * 8;  // mostly small streams, sometimes huge ones
  std::string_view value(reinterpret_cast<const char*>(data + 8), size - 8);
  if (auto range = velmor::parse_range(value, total)) {
    if (!(range->start < range->end && range->end <= total)) std::abort();
  }
  return 0;
}
