// The one routine that receives every page call addressed to the program's own commands.
#pragma once

#include <span>
#include <string_view>

#include "bridge/app_handle.hpp"
#include "bridge/call.hpp"

namespace velmor {

// Declines (false, without answering) a name that is not one of the program's commands, so the
// shell can answer "Command {} not found". Every known name is answered exactly once: synchronous
// commands before this returns, the long ones later from the blocking pool.
bool dispatch_command(AppHandle& app, Call call);

// The lane of the command lane that a command runs on (`in_turn` for a name the table lacks).
CallLane command_lane(std::string_view name);

// The names of the table, for tests and the shell's admission rules.
std::span<const std::string_view> command_names();

// The answer of a command whose feature has not landed in this build.
std::string not_available(std::string_view command);

}  // namespace velmor
