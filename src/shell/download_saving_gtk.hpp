// Hooks the download saving rule into WebKit: every download the window's pages start is saved
// in the user's download folder.
#pragma once

#include <webkit2/webkit2.h>

namespace velmor {

void attach_download_saving(WebKitWebContext* context);

}  // namespace velmor
