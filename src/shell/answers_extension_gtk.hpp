// The web-process extension that takes large raw answers handed over in memory files
// (web_extension/answers_extension.cpp). It is built into the executable, so an update that
// replaces the executable replaces it too, and is written out where WebKit loads it from.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmor {

// Writes the extension under `folder` (once per build of it) and has `context` load it into the
// pages' web processes, telling it the pages' origin. Without it, pages read raw answers over
// the loopback server.
std::expected<void, std::string> load_answers_extension(WebKitWebContext* context, const std::filesystem::path& folder,
                                                        std::string_view page_origin);

}  // namespace velmor
