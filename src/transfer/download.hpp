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

// Why a download did not land; the download command words it for the user. Nothing in it holds the
// URL, whose query carries a token.
struct DownloadError {
  enum Kind : std::uint8_t {
    Refused,     // `status`: the server answered with a status outside 2xx
    NoAnswer,    // `detail`: the transport's description of the failure
    Io,          // `detail`: the file error's own text
    Unfinished,  // the body's length differs from a non-zero "Content-Length"
  };
  Kind kind;
  long status = 0;
  std::string detail;
};

// GETs `url` (https, or http to a loopback host; redirects followed and checked alike) with no
// credentials, writes the body to a temporary ".part" file of its own beside `destination` (readable
// by the owner only), checks it against "Content-Length" and moves it over `destination`. Only a
// 2xx answer is stored. On every failure the temporary file is removed and `destination` is left as
// it was.
std::expected<std::uint64_t, DownloadError> download_to_file(const std::string& url,
                                                             const std::filesystem::path& destination,
                                                             const DownloadProgress& progress,
                                                             std::chrono::milliseconds timeout = std::chrono::hours(1));

}  // namespace velmor
