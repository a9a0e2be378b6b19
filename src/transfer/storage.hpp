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

// Refuses, before any work is done, what must not reach a request: a base URL that is not https
// (or http to a loopback host), and a key or token holding control characters.
// "Invalid backend address", "Invalid backend key", "Invalid access token".
std::expected<void, std::string> check_storage_target(const StorageTarget& target);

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

// One POST, never redirected. Only a 2xx answer counts as stored. Failures:
// "Upload failed ({status}). {body}" with at most 4 KiB of the answer's text, or
// "Upload failed: {description}" when no answer came (the body source's own text included).
std::expected<void, std::string> post_to_storage(const StoragePost& post);

// That failure's text for an answer with `status` and body `answer` (of which only the first 4 KiB
// count): the text is cut to whole UTF-8 characters, and left out when it is not UTF-8.
std::string upload_failure_text(long status, std::string_view answer);

}  // namespace velmor
