// Grants of file keys for the recipients of shared tracks, and plaintext web copies.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/reply.hpp"
#include "commands/playback.hpp"
#include "playback/encryption_info.hpp"

namespace velmor {

class Keyring;

// One pending grant: the owner's wrapped file key and the recipient's identity public key.
struct GrantItem {
  std::string track_id;
  std::string file_id;
  std::string key_id;
  std::string wrapped_file_key;
  std::string recipient_user_id;
  std::string recipient_key_id;
  std::string recipient_public_key;

  static std::expected<GrantItem, std::string> from_json(const Json& value);
};

// Answers one row per item that passes its checks, in input order; the others are left out.
CommandResult grants_wrap(Keyring& keyring, const std::string& user_id, const std::vector<GrantItem>& items);

// Long command: runs on the blocking pool.
CommandResult web_copy_upload(AppHandle& app, const Json& args);

}  // namespace velmor
