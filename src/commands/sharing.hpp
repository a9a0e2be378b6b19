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
CommandResult grants_wrap(Keyring& keyring, const Uuid& user, const std::vector<GrantItem>& items);

struct FolderSyncState;
struct PlaybackServer;

// The argument of web_copy_upload: an encrypted track, where its bytes are, and where in the
// backend's storage its plaintext copy goes.
struct WebCopyArgs {
  WrittenId user_id;
  WrittenId track_id;
  SourceArg source;
  EncryptionInfo encryption;  // only encrypted tracks have web copies
  std::string path;           // "<user id>/web/<track id>.<extension>" in the bucket "tracks"
  std::string content_type;
  std::string supabase_url;
  std::string anon_key;
  std::string access_token;

  static std::expected<WebCopyArgs, std::string> from_json(const Json& value);
};

// Long command: runs on the blocking pool. Streams the plaintext as the body of one storage post,
// never holding it whole, read ahead by the playback server's read-ahead threads.
CommandResult web_copy_upload(AppHandle& app, PlaybackServer& server, FolderSyncState& folder_sync,
                              const WebCopyArgs& args);

}  // namespace velmor
