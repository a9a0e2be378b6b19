// Plaintext byte ranges of a stream: a plain file is read as it is; an encrypted track file is
// read chunk by chunk, each chunk authenticated, decrypted and kept in the stream's cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

#include "bridge/reply.hpp"
#include "e2ee/error.hpp"
#include "playback/http_server.hpp"
#include "playback/stream.hpp"

namespace velmor {

struct PlaybackIoError {
  std::string text;  // the failure's own text
};
struct PlaybackFetchError {
  std::string description;  // names the status or the transport failure, never the URL
};
using PlaybackError = std::variant<E2eeError, PlaybackIoError, PlaybackFetchError>;

// The text the user sees.
std::string playback_error_text(const PlaybackError& error);

// A remote miss fetches up to this many chunks in one ranged request.
inline constexpr std::uint64_t kRemoteBatchChunks = 16;
inline constexpr std::uint64_t kPlaybackBlock = 262144;
inline constexpr std::uint64_t kFirstBlock = 65536;

// Up to `length` raw bytes of the source from `offset`; fewer only at the end of the source.
std::expected<Bytes, PlaybackError> fetch_cipher_range(const PlaybackSource& source, std::uint64_t offset,
                                                       std::uint64_t length);

// Up to `length` plaintext bytes from `offset`; fewer only when the stream ends first.
std::expected<Bytes, PlaybackError> read_plain_range(const PlaybackEntry& entry, std::uint64_t offset,
                                                     std::uint64_t length);

// The plaintext of [next, end) of one stream, produced block by block as it is read.
class PlaybackBody final : public ResponseBody {
 public:
  PlaybackBody(EntryShare entry, Bytes first_block, std::uint64_t next, std::uint64_t end)
      : entry_(std::move(entry)), block_(std::move(first_block)), next_(next), end_(end) {}

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override;

 private:
  EntryShare entry_;
  Bytes block_;
  std::size_t position_ = 0;
  std::uint64_t next_;
  std::uint64_t end_;
};

}  // namespace velmor
