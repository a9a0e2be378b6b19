// One encrypted track file of two chunks, made once per run by the real writer, and a way to
// write a damaged copy of it: the input names the bytes to overwrite and where to cut the file.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2ee/track_file.hpp"
#include "fuzz_support.hpp"

namespace velmor::fuzz {

struct TrackFixture {
  std::filesystem::path dir;
  Uuid track = id(kTrack);
  Bytes plaintext;
  EncryptedTrackFile file;
  Bytes sealed;
  std::filesystem::path copy;  // where damaged copies are written

  TrackFixture() {
    dir = std::filesystem::temp_directory_path() / ("velmor-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    plaintext.resize(kTrackChunkSize + 1000);
    std::uint32_t x = 12345;
    for (auto& b : plaintext) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    auto plain = dir / "track.plain";
    write(plain, plaintext);
    file = *encrypt_track_file(plain, dir / "track.velm", track);
    std::ifstream in(dir / "track.velm", std::ios::binary);
    sealed.assign(std::istreambuf_iterator<char>(in), {});
    copy = dir / "copy.velm";
  }
  ~TrackFixture() { std::filesystem::remove_all(dir); }

  static void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Input: a cut (u24, past the end for none), then (position u24, byte) overwrites.
  void write_damaged(std::span<const std::uint8_t> edits) const {
    Bytes bytes = sealed;
    if (edits.size() >= 3) {
      std::size_t cut = edits[0] << 16 | edits[1] << 8 | edits[2];
      if (cut < bytes.size()) bytes.resize(cut);
      edits = edits.subspan(3);
    }
    for (; edits.size() >= 4; edits = edits.subspan(4)) {
      std::size_t at = edits[0] << 16 | edits[1] << 8 | edits[2];
      if (at < bytes.size()) bytes[at] = edits[3];
    }
    write(copy, bytes);
  }
};

inline std::uint64_t read_u32(const std::uint8_t* p) {
  return std::uint64_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

}  // namespace velmor::fuzz
