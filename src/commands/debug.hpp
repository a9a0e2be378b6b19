// Diagnostics commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/reply.hpp"

namespace velmor {

CommandResult debug_log(const std::string& message);
CommandResult debug_selftest_stream();

// Reads the system's name and version and the hardware model on every call; what cannot be read
// gives "" for its member (the name falls back to the platform's).
CommandResult device_info();

// The name and version an os-release file gives ("Debian GNU/Linux", "12 (bookworm)"): NAME, and
// VERSION or else VERSION_ID. The file is read as text, as its format says, never run.
struct OsRelease {
  std::string name;
  std::string version;
};
OsRelease parse_os_release(std::string_view text);

// The OS-specific parts of device_info, so tests can run them on any system.
struct DeviceInfoTools {
  std::string os;
  std::string arch;
  std::vector<std::string> os_release_files;  // the first one that can be read counts
  std::string model_program;
  std::vector<std::string> model_args;
};
const DeviceInfoTools& this_platform_tools();
Json device_info_with(const DeviceInfoTools& tools);

}  // namespace velmor
