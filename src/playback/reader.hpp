// Plaintext byte ranges of a stream: a plain file is read as it is; an encrypted track file is
// read chunk by chunk, each chunk authenticated, decrypted and kept in the stream's cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bridge/reply.hpp"
#include "e2ee/error.hpp"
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
// Blocks read ahead and not yet sent, over every answer of one server: many answers at once each get less.
inline constexpr std::uint64_t kMaxBlocksAhead = 64;

// Up to `length` raw bytes of the source from `offset`; fewer only at the end of the source.
std::expected<Bytes, PlaybackError> fetch_cipher_range(const PlaybackSource& source, std::uint64_t offset,
                                                       std::uint64_t length);

// Up to `length` plaintext bytes from `offset`; fewer only when the stream ends first.
std::expected<Bytes, PlaybackError> read_plain_range(const PlaybackEntry& entry, std::uint64_t offset,
                                                     std::uint64_t length);

// Plaintext held where it already is: a share of a cached chunk (or of a plain file's read) and the
// part of it that belongs to the range.
struct PlainSlice {
  ChunkBuffer buffer;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::span<const std::uint8_t> bytes() const { return std::span(*buffer).subspan(offset, length); }
};
using PlainSlices = std::vector<PlainSlice>;

// read_plain_range without the copy.
std::expected<PlainSlices, PlaybackError> read_plain_slices(const PlaybackEntry& entry, std::uint64_t offset,
                                                            std::uint64_t length);
std::uint64_t plain_size(const PlainSlices& slices);

}  // namespace velmor
