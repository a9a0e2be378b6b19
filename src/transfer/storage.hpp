// Posting one object to the backend's storage bucket "tracks" with the caller's credentials. The
// native side keeps no backend address or token: the pages pass them with each call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/http_client.hpp"

namespace velmor {

struct StorageTarget {
  std::string supabase_url;  // the backend's base URL; trailing "/" are ignored
  std::string anon_key;
  std::string access_token;
};

// What of a target must not reach a request.
enum class StorageTargetError : std::uint8_t {
  BadAddress,  // not https, nor http to a loopback host
  BadKey,      // the key holds control characters
  BadToken,    // so does the token
};

// Refuses, before any work is done, what must not reach a request.
std::expected<void, StorageTargetError> check_storage_target(const StorageTarget& target);

// "<base>/storage/v1/object/tracks/<path>", the path percent-encoded except for "/".
std::string storage_object_url(const std::string& supabase_url, const std::string& object_path);

struct StoragePost {
  StorageTarget target;
  std::string object_path;   // inside the bucket "tracks"
  std::string content_type;
  std::uint64_t size = 0;    // sent as "Content-Length"; the body must yield exactly this much
  bool upsert = false;       // "x-upsert": replace an existing object
  HttpBodySource body;
  std::chrono::milliseconds timeout{std::chrono::hours(1)};
};

struct StorageError {
  enum Kind : std::uint8_t {
    Target,    // `target`: the check refused the target
    Refused,   // `status`, and `detail`: the answer's text as `refusal_text` keeps it
    NoAnswer,  // `detail`: why (the body source's own text included)
  };
  Kind kind;
  StorageTargetError target = StorageTargetError::BadAddress;
  long status = 0;
  std::string detail;
};

// One POST, never redirected. Only a 2xx answer counts as stored.
std::expected<void, StorageError> post_to_storage(const StoragePost& post);

// What a refused answer's body says, of which only the first 4 KiB count: cut to whole UTF-8
// characters, and nothing when it is not UTF-8.
std::string refusal_text(std::string_view answer);

}  // namespace velmor
