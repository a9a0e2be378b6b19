// The loopback server's "/d/{token}?lane=&rate=&from=&frames=&tempo=": a block of the stream's
// audio, decoded (pcm_wire.hpp), for the page's audio graph to schedule.
#pragma once

#include <string>

#include "common/http_server.hpp"
#include "playback/decoders.hpp"
#include "playback/stream.hpp"

namespace velmor {

ServerResponse handle_decoded_request(const ServerRequest& request, const PlaybackRegistry& registry,
                                      PcmDecoders& decoders, const std::string& page_origin);

}  // namespace velmor
