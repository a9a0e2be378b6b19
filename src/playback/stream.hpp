// A registered playback stream: where its bytes are, how to decrypt them, and its chunk cache; and
// the registry that names streams by token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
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

// A buffer of `size` bytes for one chunk, to be written whole: a recycled buffer still holds what
// it held before (audio, never key material), which costs nothing to hand out. Buffers of the
// usual chunk size are recycled through a small pool shared by every stream: a chunk is often
// freed on another thread than the one that read it, and the allocator would otherwise keep such
// memory in per-thread arenas.
std::shared_ptr<Bytes> new_chunk_buffer(std::size_t size);

class ChunkCache;

// The plaintext bytes every stream's cache may hold together. Streams live for hours after they
// were last read, so a bound per stream alone would let a long session pile up the caches of every
// track played; past this bound the oldest chunk of any stream goes first, and its buffer returns
// to the pool for whichever stream reads next.
class ChunkBudget {
 public:
  static constexpr std::size_t kMaxBytes = 32u << 20;
  static ChunkBudget& shared();  // the one the program's streams use

  explicit ChunkBudget(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  ChunkBudget(const ChunkBudget&) = delete;
  ChunkBudget& operator=(const ChunkBudget&) = delete;

  std::size_t max_bytes() const { return max_bytes_; }
  std::size_t bytes() const;  // held by all its caches now

 private:
  friend class ChunkCache;
  struct Held {
    ChunkCache* cache;
    std::uint64_t index;
    ChunkBuffer chunk;
  };
  using Order = std::list<Held>;

  const std::size_t max_bytes_;
  // One lock for every cache on this budget, so evicting another stream's chunk needs no second lock.
  mutable std::mutex mutex_;
  Order order_;  // every cache's chunks, oldest first
  std::size_t bytes_ = 0;
};

// Decrypted chunks of one stream, evicted in the order they first came in. Bounded both by count
// and by plaintext bytes, so a stream with large chunks holds no more memory than one with the
// usual 64 KiB chunks, and by its budget shared with every other stream.
class ChunkCache {
 public:
  static constexpr std::size_t kMaxChunks = 96;
  static constexpr std::size_t kMaxBytes = kMaxChunks * kTrackChunkSize;

  ChunkCache() : ChunkCache(ChunkBudget::shared()) {}
  explicit ChunkCache(ChunkBudget& budget) : budget_(budget) {}
  ~ChunkCache();  // gives its bytes back to the budget
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;

  ChunkBuffer find(std::uint64_t index) const;
  // A chunk that is already present gets the new buffer and keeps its place in the queue.
  void insert(std::uint64_t index, ChunkBuffer chunk);

  // For tests: the indices held, in queue order.
  std::deque<std::uint64_t> order() const;
  std::size_t bytes() const;

 private:
  // Under the budget's lock: drops a chunk of this or another cache on the same budget.
  void drop(ChunkBudget::Order::iterator held);

  ChunkBudget& budget_;
  std::unordered_map<std::uint64_t, ChunkBudget::Order::iterator> chunks_;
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
