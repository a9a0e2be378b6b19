// The request head of HTTP/1.1 as our loopback servers read it: strict, because a lenient reading
// of lengths and framing lets one request hide inside another.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace velmor {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
  std::string method;
  std::string target;  // exactly as received, not percent-decoded
  HeaderList headers;  // in the order received

  // The value of the one field of this name (any letter case), none when absent.
  const std::string* field(std::string_view name) const;
};

struct RequestHead {
  ServerRequest request;
  bool keep_alive = false;       // what the request allows after its answer
  std::uint64_t body_length = 0;  // the body that follows the head, skipped unread
};

inline constexpr std::size_t kMaxHeaderFields = 100;

// Parses a head without its final blank line. The error is the status to answer: 400 for a
// malformed head, a second or bad "Content-Length", any "Transfer-Encoding" or a second "Host";
// 431 for too many fields.
std::expected<RequestHead, int> parse_request_head(std::string_view head);

// Whether the comma-separated `list` holds `token`, in any ASCII case.
bool has_token(std::string_view list, std::string_view token);

// The reason phrase of a status, as our servers send it and the pages' fetch reports it; empty for
// a status it does not name.
std::string_view http_reason(long status);

}  // namespace velmor
