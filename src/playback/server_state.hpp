// The managed state through which commands reach the loopback server's stream registry.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor {

struct PlaybackServer {
  static constexpr std::string_view state_name = "PlaybackServer";
  std::uint16_t port = 0;
};

}  // namespace velmor
