// Opening tracks for the loopback playback server.
#pragma once

#include "bridge/app_handle.hpp"
#include "bridge/reply.hpp"

namespace velmor {

struct PlaybackServer;

// Long command: runs on the blocking pool.
CommandResult playback_open(AppHandle& app, PlaybackServer& server, const Json& args);
CommandResult playback_clear(PlaybackServer& server);

}  // namespace velmor
