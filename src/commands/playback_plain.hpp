// A plain (unencrypted) track of the backend opened as a stream of the loopback server, so that
// the pages hear it through the same decoder as every other track. Only the backend's own objects:
// the program fetches for the pages here, and must not reach farther than the pages' own policy.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "playback/stream.hpp"

namespace velmor {

// The total of a "Content-Range" value ("bytes 0-0/1234"); none for "*" or anything malformed.
std::optional<std::uint64_t> content_range_total(std::string_view value);

// Whether `url` is an address under `origin` ("scheme://host[:port]"): the origin then "/".
bool url_under_origin(std::string_view url, std::string_view origin);

// Asks the object's size (one byte's range) and answers its stream; the failure's text.
std::expected<std::shared_ptr<PlaybackEntry>, std::string> open_plain_remote(const std::string& url,
                                                                            std::string_view allowed_origin,
                                                                            std::string mime);

}  // namespace velmor
