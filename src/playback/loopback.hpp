// The loopback playback server: "/s/{token}" answers single byte ranges of a stream's plaintext.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "playback/http_server.hpp"
#include "playback/server_state.hpp"
#include "playback/stream.hpp"

namespace velmor {

// Binds 127.0.0.1 on a port the system picks and starts the thread "velmor-playback" that serves
// a new, empty registry for the rest of the process. The state holds the registry and the port.
std::expected<std::shared_ptr<PlaybackServer>, std::string> start_playback_server();

// The body of "velmor-playback": one new thread per request, until the server fails.
void accept_playback_requests(std::unique_ptr<HttpServer> server, std::shared_ptr<PlaybackRegistry> registry);

// Answers one request from the registry.
ServerResponse handle_playback_request(const ServerRequest& request, const PlaybackRegistry& registry);

}  // namespace velmor
