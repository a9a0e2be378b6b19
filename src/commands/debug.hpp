// Diagnostics commands.
#pragma once

#include <string>
#include <vector>

#include "bridge/reply.hpp"

namespace velmor {

CommandResult debug_log(const std::string& message);
CommandResult debug_selftest_stream();

// Asks the system for its version and hardware model on every call; a tool that cannot run or
// prints nothing gives "" for its member.
CommandResult device_info();

// The OS-specific parts of device_info, so tests can run them on any system.
struct DeviceInfoTools {
  std::string os;
  std::string arch;
  std::string version_program;
  std::vector<std::string> version_args;
  std::string model_program;
  std::vector<std::string> model_args;
};
const DeviceInfoTools& this_platform_tools();
Json device_info_with(const DeviceInfoTools& tools);

}  // namespace velmor
