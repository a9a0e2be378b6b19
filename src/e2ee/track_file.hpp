// The encrypted track file: a 48-byte header, then the audio cut into chunks of 64 KiB, each sealed
// on its own with AES-256-GCM under the file's own key. Every chunk is bound to the header, to its
// index, to whether it is the last one and to the track id, so a reader that decrypts any single
// chunk still detects a damaged, cut, reordered or foreign file.
//
// Header (integers big-endian):
//   0  "VELM"   4  version 1   5  three zero bytes   8  chunk size (u32)   12  plaintext size (u64)
//   20 file id (16 bytes)      36 nonce prefix (7 random bytes)            43  five zero bytes
// Chunk i: its plaintext bytes encrypted, then the 16-byte tag, at 48 + i * (chunk size + 16).
// Nonce of chunk i: nonce prefix || i (u32) || 1 for the last chunk, else 0.
// Associated data of every chunk: the 48 header bytes || the 16 bytes of the track id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "common/ids.hpp"
#include "common/secret_bytes.hpp"
#include "e2ee/aead.hpp"
#include "e2ee/error.hpp"

namespace velmor {

inline constexpr std::size_t kTrackHeaderSize = 48;
inline constexpr std::uint32_t kTrackChunkSize = 65536;  // what the writer always uses
inline constexpr std::size_t kChunkTagSize = 16;
inline constexpr std::size_t kNoncePrefixSize = 7;
// Chunk sizes a reader accepts.
inline constexpr std::uint32_t kMinTrackChunkSize = 4096;
inline constexpr std::uint32_t kMaxTrackChunkSize = 4194304;

// Where everything lies in a file of `plaintext_size` audio bytes.
struct TrackLayout {
  std::uint32_t chunk_size = kTrackChunkSize;
  std::uint64_t plaintext_size = 0;

  // max(1, ceil(P / chunk size)): an empty track still has one (empty) chunk.
  std::uint64_t chunk_count() const;
  // Plaintext bytes of chunk `index`; 0 past the end.
  std::size_t chunk_plain_size(std::uint64_t index) const;
  // File offset of sealed chunk `index`.
  std::uint64_t chunk_offset(std::uint64_t index) const;
  // 48 + P + 16 * chunk_count().
  std::uint64_t file_size() const;
};

struct TrackHeader {
  TrackLayout layout;
  Uuid file_id;
  std::array<std::uint8_t, kNoncePrefixSize> nonce_prefix{};
  std::array<std::uint8_t, kTrackHeaderSize> bytes{};  // exactly as written or read

  static TrackHeader make(const TrackLayout& layout, const Uuid& file_id,
                          const std::array<std::uint8_t, kNoncePrefixSize>& nonce_prefix);
  // BadFormat for fewer than 48 bytes, another magic or version, non-zero reserved bytes, a chunk
  // size outside 4096..4194304 or a plaintext size of 2^63 or more. Only the first 48 bytes are read.
  static std::expected<TrackHeader, E2eeError> parse(std::span<const std::uint8_t> bytes);
};

// Seals and opens the chunks of one file; the key is scheduled once. One object per thread.
class ChunkCipher {
 public:
  // `file_key` must be 32 bytes.
  ChunkCipher(std::span<const std::uint8_t> file_key, const TrackHeader& header, const Uuid& track_id);

  const TrackLayout& layout() const { return layout_; }

  // Writes sealed chunk `index` (ciphertext, then tag) to `out`, which needs room for the plaintext
  // and 16 bytes; in place is allowed. `plaintext` must be the chunk's whole plaintext.
  void seal(std::uint64_t index, std::span<const std::uint8_t> plaintext, std::uint8_t* out);

  // Decrypts sealed chunk `index` (its stored bytes: ciphertext then tag; extra bytes after them are
  // not looked at) into `out`, which needs room for chunk_plain_size(index) bytes; in place is
  // allowed. Answers the plaintext size. Incomplete when `sealed` is shorter than the chunk,
  // IntegrityFailed when the tag does not verify (wrong key, track, position or data; nothing of
  // the chunk is left in `out`), BadFormat for an index past the last chunk.
  std::expected<std::size_t, E2eeError> open(std::uint64_t index, std::span<const std::uint8_t> sealed,
                                             std::uint8_t* out);

 private:
  std::array<std::uint8_t, kGcmNonceSize> nonce(std::uint64_t index) const;

  AesGcm gcm_;
  TrackLayout layout_;
  std::array<std::uint8_t, kNoncePrefixSize> nonce_prefix_;
  std::array<std::uint8_t, kTrackHeaderSize + 16> aad_;
};

struct EncryptedTrackFile {
  SecretBytes file_key;  // 32 bytes; never written into the file
  Uuid file_id;
  std::array<std::uint8_t, kTrackHeaderSize> header{};
  std::uint64_t plaintext_size = 0;
  std::uint32_t chunk_size = kTrackChunkSize;
};

// Encrypts the plaintext file into `encrypted` (created readable by the owner only, or truncated)
// under a fresh file key, file id and nonce prefix. Exactly the size the plaintext has when it is
// opened is encrypted: Incomplete when it then ends early, Io with the system's text for any file
// failure. Removes no file, also on failure.
std::expected<EncryptedTrackFile, E2eeError> encrypt_track_file(const std::filesystem::path& plaintext,
                                                                const std::filesystem::path& encrypted,
                                                                const Uuid& track_id);

// Reads a whole local encrypted file, verifying every chunk in order and handing each plaintext
// chunk to `on_chunk` (which answers false to stop early). BadFormat for a bad header or bytes after
// the last chunk, Incomplete for a file cut short, IntegrityFailed for a chunk that does not verify,
// Io for a read failure. Answers the header.
std::expected<TrackHeader, E2eeError> read_track_file(
    const std::filesystem::path& encrypted, std::span<const std::uint8_t> file_key, const Uuid& track_id,
    const std::function<bool(std::span<const std::uint8_t>)>& on_chunk);

}  // namespace velmor
