// Tone files in the formats the player reads, made with GStreamer's own encoders, for the
// decoder's tests and (through velmor_tone_file) the end-to-end tests. An MP3 gets the LAME tag
// and an MP4 the edit list that name its encoder delay and padding, as the usual encoders write
// them, so that a decoder that honours them gives back exactly the frames that went in.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::tone {

enum class Format { wav, flac, mp3, m4a, aac, ogg };

std::expected<Format, std::string> format_named(std::string_view name);

struct ToneSpec {
  Format format = Format::wav;
  std::uint32_t frames = 88'200;  // mono frames at `rate`
  double hz = 440.0;
  std::uint32_t rate = 44'100;
  double level = 0.4;  // of full scale
};

std::expected<std::vector<std::uint8_t>, std::string> encode(const ToneSpec& spec);

// The samples of the tone, as encoded (before any encoding).
float tone_sample(const ToneSpec& spec, std::uint32_t frame);

}  // namespace velmor::tone
