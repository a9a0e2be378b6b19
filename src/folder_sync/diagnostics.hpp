// Folder sync's debug lines on standard error: conditions the user cannot act on from the pages
// but a developer must be able to see (the watch limit, a record that could not be kept aside).
#pragma once

#include <cstdio>
#include <string_view>

namespace velmor {

inline void folder_sync_debug(std::string_view line) {
  std::fprintf(stderr, "[folder-sync] %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace velmor
