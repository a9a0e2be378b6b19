// The loopback playback server: "/s/{token}" answers single byte ranges of a stream's plaintext.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "common/http_server.hpp"
#include "playback/decoders.hpp"
#include "playback/server_state.hpp"
#include "playback/stream.hpp"

namespace velmor {

// Binds 127.0.0.1 on a port the system picks and serves a new, empty registry from a fixed set of
// threads (the watching one is "velmor-playback"). Only the pages' own origin `page_origin` may
// read streams from a page; the state holds the registry, the port and the server. Streams are
// decoded ("/d/") by the decoder processes `decoders` starts.
std::expected<std::shared_ptr<PlaybackServer>, std::string> start_playback_server(std::string page_origin,
                                                                                  ServerOptions options = {},
                                                                                  DecoderLaunch decoders = {});

// Answers one request from the registry, its body read ahead by `read_ahead`; `page_origin` is the
// one origin allowed to read it.
ServerResponse handle_playback_request(const ServerRequest& request, const PlaybackRegistry& registry,
                                       const std::shared_ptr<ReadAheadPool>& read_ahead,
                                       const std::string& page_origin);

}  // namespace velmor
