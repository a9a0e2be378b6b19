// The user's sentences for failures of posting to the backend's storage, written once for the
// commands that post (uploads and web copies).
#pragma once

#include <string>
#include <string_view>

#include "transfer/storage.hpp"

namespace velmor {

// "Invalid backend address", "Invalid backend key", "Invalid access token".
std::string storage_target_text(StorageTargetError error);
// The target's text, "Upload failed ({status}). {text}" or "Upload failed: {why}".
std::string storage_error_text(const StorageError& error);
// The refusal's sentence for an answer with `status` and body `answer`.
std::string upload_failure_text(long status, std::string_view answer);

}  // namespace velmor
