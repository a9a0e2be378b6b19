/*
 * Tracks what a gathered write still has to send by pointing into the body's slices, without
 * copying, so the slices must outlive the parts.
 */
#include "common/body_parts.hpp"

#include <algorithm>

namespace velmor {

std::uint64_t gather_parts(const BodySlices& slices, std::uint64_t limit, std::vector<iovec>& parts) {
  std::uint64_t bytes = 0;
  for (auto slice : slices) {
    if (bytes == limit) break;
    auto take = static_cast<std::size_t>(std::min<std::uint64_t>(slice.size(), limit - bytes));
    if (take == 0) continue;
    parts.push_back({const_cast<std::uint8_t*>(slice.data()), take});
    bytes += take;
  }
  return bytes;
}

// With parts of 4 and 6 bytes and 7 sent, the first leaves and the second starts 3 bytes later
// with 3 left.
void advance_parts(std::vector<iovec>& parts, std::size_t sent) {
  std::size_t done = 0;
  while (done < parts.size() && sent >= parts[done].iov_len) sent -= parts[done++].iov_len;
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(done));
  if (parts.empty()) return;
  parts.front().iov_base = static_cast<std::uint8_t*>(parts.front().iov_base) + sent;
  parts.front().iov_len -= sent;
}

}  // namespace velmor
