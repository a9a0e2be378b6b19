// An encrypted track of a generated tone, made the way an upload makes it: a 16-bit PCM WAV file
// encrypted with the real writer and its file key wrapped under the user's account key. Besides
// the native tests, an end-to-end harness can put it in a user's offline folder and open it with
// `playback_open` using `encryption_json`.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/reply.hpp"
#include "common/ids.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/track_file.hpp"

namespace velmor::tone {

// Mono 16-bit PCM at `rate` samples per second: a sine of `hz` at half of full scale.
inline Bytes wav(double seconds, double hz = 440.0, std::uint32_t rate = 44100) {
  const auto samples = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_size = samples * 2;
  Bytes out;
  out.reserve(44 + data_size);
  auto text = [&](std::string_view s) {
    for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  text("RIFF");
  u32(36 + data_size);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data_size);
  for (std::uint32_t i = 0; i < samples; ++i) {
    double v = std::sin(2 * std::numbers::pi * hz * i / rate) * 16383.0;
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v))));
  }
  return out;
}

struct EncryptedTone {
  Uuid track;
  std::filesystem::path file;  // the encrypted track file
  Bytes wav;                   // its plaintext
  Json encryption;             // the `encryption` record for playback_open
};

// Writes "<track id>.velm" into `folder` (a user's offline folder, say) for `owner`'s account key.
// None when the file cannot be written.
inline std::optional<EncryptedTone> write_encrypted_tone(const std::filesystem::path& folder, const AccountKey& owner,
                                                         double seconds = 3.0, double hz = 440.0) {
  EncryptedTone tone{.track = Uuid::random(), .wav = wav(seconds, hz)};
  auto plain = folder / (tone.track.text() + ".wav.part");
  {
    std::FILE* out = std::fopen(plain.c_str(), "wb");
    if (!out) return std::nullopt;
    bool written = std::fwrite(tone.wav.data(), 1, tone.wav.size(), out) == tone.wav.size();
    if (std::fclose(out) != 0 || !written) return std::nullopt;
  }
  tone.file = folder / (tone.track.text() + ".velm");
  auto encrypted = encrypt_track_file(plain, tone.file, tone.track);
  std::error_code ec;
  std::filesystem::remove(plain, ec);
  if (!encrypted) return std::nullopt;
  tone.encryption = Json{{"fileId", encrypted->file_id.text()},
                         {"keyId", owner.key_id.text()},
                         {"wrappedFileKey", seal_file_key(encrypted->file_key.span(), owner, tone.track,
                                                          encrypted->file_id)
                                                .base64()},
                         {"chunkSize", encrypted->chunk_size},
                         {"plaintextSize", encrypted->plaintext_size},
                         {"grant", nullptr}};
  return tone;
}

}  // namespace velmor::tone
