// The shell's own command groups that the pages may call: app, event, window, webview, and the
// groups this desktop build has nothing to offer for (menus, trays, images, paths, resources).
#pragma once

#include <memory>
#include <vector>

#include "shell/shell.hpp"

namespace velmor {

std::vector<std::unique_ptr<Plugin>> core_service_plugins();

}  // namespace velmor
