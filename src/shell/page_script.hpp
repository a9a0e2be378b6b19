// The script our shell injects into its own pages (and only those) before any page script runs.
#pragma once

#include <string_view>

namespace velmor {

extern const std::string_view kPageScript;

}  // namespace velmor
