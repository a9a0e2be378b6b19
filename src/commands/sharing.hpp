// Grants of file keys for the recipients of shared tracks, and plaintext web copies.
#pragma once

#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/reply.hpp"

namespace velmor {

class Keyring;

CommandResult grants_wrap(Keyring& keyring, const std::string& user_id, const Json& items);
// Long command: runs on the blocking pool.
CommandResult web_copy_upload(AppHandle& app, const Json& args);

}  // namespace velmor
