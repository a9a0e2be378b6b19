#include "commands/playback.hpp"

#include "dispatch/dispatch.hpp"
#include "playback/server_state.hpp"

namespace velmor {

CommandResult playback_open(AppHandle&, PlaybackServer&, const Json&) { return fail(not_available("playback_open")); }
CommandResult playback_clear(PlaybackServer&) { return fail(not_available("playback_clear")); }

}  // namespace velmor
