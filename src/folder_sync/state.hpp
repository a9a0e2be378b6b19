// The managed state of folder sync.
#pragma once

#include <string_view>

namespace velmor {

struct FolderSyncState {
  static constexpr std::string_view state_name = "FolderSyncState";
};

}  // namespace velmor
