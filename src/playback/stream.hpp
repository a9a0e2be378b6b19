// A registered playback stream: where its bytes are, how to decrypt them, and its chunk cache; and
// the registry that names streams by token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bridge/reply.hpp"
#include "common/ids.hpp"
#include "common/secret_bytes.hpp"
#include "e2ee/track_file.hpp"
#include "platform/uptime.hpp"

namespace velmor {

struct RemoteSource {
  std::string url;  // exactly as passed
};
struct LocalSource {
  std::filesystem::path path;
};
using PlaybackSource = std::variant<RemoteSource, LocalSource>;

// What an encrypted stream needs to open its chunks; fixed once the header has been checked.
struct StreamEncryption {
  SecretBytes file_key;  // 32 bytes, wiped with the entry
  Uuid track_id;         // the tail of every chunk's associated data
  TrackHeader header;    // sizes, file id, nonce prefix and the 48 bytes as read
};

using ChunkBuffer = std::shared_ptr<const Bytes>;

// A buffer of `size` bytes for one chunk. Buffers of the usual chunk size are recycled through a
// small pool shared by every stream: a chunk is often freed on another thread than the one that
// read it, and the allocator would otherwise keep such memory in per-thread arenas.
std::shared_ptr<Bytes> new_chunk_buffer(std::size_t size);

// Decrypted chunks of one stream, evicted in the order they first came in. Bounded both by count
// and by plaintext bytes, so a stream with large chunks holds no more memory than one with the
// usual 64 KiB chunks.
class ChunkCache {
 public:
  static constexpr std::size_t kMaxChunks = 96;
  static constexpr std::size_t kMaxBytes = kMaxChunks * kTrackChunkSize;

  ChunkBuffer find(std::uint64_t index) const;
  // A chunk that is already present gets the new buffer and keeps its place in the queue.
  void insert(std::uint64_t index, ChunkBuffer chunk);

  // For tests: the indices held, in queue order.
  std::deque<std::uint64_t> order() const;
  std::size_t bytes() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, ChunkBuffer> chunks_;
  std::deque<std::uint64_t> queue_;
  std::size_t bytes_ = 0;
};

// Ciphers of one stream kept between chunk reads: setting one up costs more than opening a chunk.
// Each is used by one reader at a time.
class CipherPool {
 public:
  std::unique_ptr<ChunkCipher> take();  // none when all are in use
  void give(std::unique_ptr<ChunkCipher> cipher);

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ChunkCipher>> free_;
};

struct PlaybackEntry {
  PlaybackSource source;
  std::optional<StreamEncryption> encryption;  // none for a plain file
  std::string mime;
  UptimeDuration created{};
  std::uint64_t size = 0;  // plaintext bytes served
  mutable ChunkCache cache;
  mutable CipherPool ciphers;
};

using EntryShare = std::shared_ptr<const PlaybackEntry>;

class PlaybackRegistry {
 public:
  // None for an unknown token and for a stream 8 hours old or older at `now`. Every registered
  // token is compared in constant time, so answer times say nothing about how much of a guess
  // was right.
  EntryShare find(std::string_view token, UptimeDuration now = uptime_now()) const;
  // Drops every entry 8 hours old or older at `now`, then inserts (replacing an equal token).
  void insert(const std::string& token, EntryShare entry, UptimeDuration now);
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, EntryShare> entries_;
};

inline constexpr UptimeDuration kStreamLifetime = std::chrono::hours(8);

// 24 random bytes, URL-safe base64 without padding: 32 characters.
std::string playback_token();

}  // namespace velmor
