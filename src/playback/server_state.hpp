// The managed state through which commands reach the loopback server's stream registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "playback/decoders.hpp"
#include "playback/read_ahead.hpp"
#include "playback/stream.hpp"

namespace velmor {

struct PlaybackServer {
  static constexpr std::string_view state_name = "PlaybackServer";
  // The server's request handler holds a second handle to the same registry.
  std::shared_ptr<PlaybackRegistry> registry = std::make_shared<PlaybackRegistry>();
  // The decoder processes behind "/d/"; the handler holds a second handle.
  std::shared_ptr<PcmDecoders> decoders;
  // The threads that read its answers ahead of their senders; the handler and every answer hold
  // a share, so they end once the server and its last answer have gone.
  std::shared_ptr<ReadAheadPool> read_ahead = std::make_shared<ReadAheadPool>();
  std::uint16_t port = 0;
  // The origin whose plain tracks may be opened by address (the backend's); none when empty.
  std::string plain_origin;
  // The running server; it serves for as long as this state lives (in the program, for good).
  std::shared_ptr<void> server;
};

}  // namespace velmor
