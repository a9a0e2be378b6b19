// Fetching one stored object to a file, streamed through a fixed buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace velmor {

inline constexpr std::size_t kDownloadBlock = 262144;
// An event goes out once more than 512 KiB were written since the last one, and at the end.
inline constexpr std::uint64_t kDownloadProgressStep = 524288;

// (bytes written so far, expected length or 0 when the answer gave none)
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// GETs `url` (https, or http to a loopback host; redirects followed and checked alike) with no
// credentials, writes the body to a temporary ".part" file of its own beside `destination` (readable
// by the owner only), checks it against "Content-Length" and moves it over `destination`. Only a
// 2xx answer is stored. On every failure the temporary file is removed and `destination` is left as
// it was. Failure texts never hold the URL, whose query carries a token.
std::expected<std::uint64_t, std::string> download_to_file(const std::string& url,
                                                           const std::filesystem::path& destination,
                                                           const DownloadProgress& progress,
                                                           std::chrono::milliseconds timeout = std::chrono::hours(1));

}  // namespace velmor
