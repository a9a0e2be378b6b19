// What a run that ended abruptly (killed, power cut) leaves behind, removed at the next start
// before any page can call a command.
#pragma once

#include "bridge/app_handle.hpp"

namespace velmor {

// In each user's offline folder: unfinished downloads ("*.part"), an unfinished manifest
// ("manifest.json.tmp") and downloaded files the manifest does not list (when it reads cleanly, or
// is not there at all); every file of the upload staging folder; unfinished folder-sync records
// ("*.json.tmp"). Nothing else is touched, and failures are ignored: the next start tries again.
void remove_leftovers(const AppPaths& paths);

}  // namespace velmor
