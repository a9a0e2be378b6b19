// Encrypted track files made with the real writer, and streams opened over them, for the tests of
// the range reader, the server and the commands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge/reply.hpp"
#include "common/ids.hpp"
#include "playback/encrypted_source.hpp"
#include "e2ee/track_file.hpp"
#include "transfer/temp_dir.hpp"

namespace velmor::playback_test {

using namespace velmor::transfer_test;

// The writer's chunk, and a chunk as sealed in the file.
inline constexpr std::uint64_t kChunk = 65536;
inline constexpr std::uint64_t kSealed = kChunk + 16;

// Up to `n` bytes of `b` from `from`, cut at its end.
inline Bytes slice(const Bytes& b, std::uint64_t from, std::uint64_t n) {
  from = std::min<std::uint64_t>(from, b.size());
  n = std::min<std::uint64_t>(n, b.size() - from);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Bytes that differ at every offset within a chunk and across chunks.
inline Bytes patterned(std::size_t size, std::uint32_t seed = 1) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

struct EncryptedFixture {
  Uuid track = Uuid::random();
  Bytes plaintext;
  std::filesystem::path path;  // the encrypted file
  EncryptedTrackFile file;
  Bytes sealed;  // the encrypted file's bytes
};

// Encrypts `plaintext` with the real writer into `dir/<name>`.
inline EncryptedFixture make_encrypted(const std::filesystem::path& dir, Bytes plaintext,
                                       const std::string& name = "track.velm") {
  EncryptedFixture f;
  f.plaintext = std::move(plaintext);
  auto plain_path = dir / (name + ".plain");
  write_bytes(plain_path, f.plaintext);
  f.path = dir / name;
  auto written = encrypt_track_file(plain_path, f.path, f.track);
  EXPECT_TRUE(written) << (written ? "" : e2ee_error_message(written.error()));
  if (written) f.file = std::move(*written);
  std::filesystem::remove(plain_path);
  f.sealed = read_bytes(f.path);
  return f;
}

inline std::shared_ptr<PlaybackEntry> open_stream(const EncryptedFixture& f, PlaybackSource source) {
  auto entry = open_encrypted_source(std::move(source), f.file.file_key, f.track, f.file.file_id, std::nullopt,
                                     std::nullopt, "audio/wav");
  EXPECT_TRUE(entry) << (entry ? "" : playback_error_text(entry.error()));
  return entry ? *entry : nullptr;
}

inline std::string text_of(const std::expected<Bytes, PlaybackError>& r) {
  return r ? "ok" : playback_error_text(r.error());
}

}  // namespace velmor::playback_test
