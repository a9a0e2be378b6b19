// One track's audio decoded by GStreamer: the bytes of any format it reads (decodebin), out as
// interleaved 32-bit float stereo at one rate, from any frame of the track, and at a tempo that
// keeps the pitch. The encoder delay and padding a file names (an MP3's LAME tag, an MP4's edit
// list) are left out, so that two tracks placed end to end join without a gap. Runs only in the
// decoder process (decoder_main.cpp), never in the program that holds the keys.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "playback/pcm_wire.hpp"

namespace velmor {

// Where the track's bytes come from. Called only on the thread that calls GstDecoder::read.
class ByteFeeder {
 public:
  virtual ~ByteFeeder() = default;
  // Up to `length` bytes from `offset`: fewer only at the end of the stream.
  virtual std::expected<std::vector<std::uint8_t>, std::string> read(std::uint64_t offset, std::uint32_t length) = 0;
};

// Once per process, before the first decoder: the library and the plugins a track may need.
void init_gstreamer();

class GstDecoder {
 public:
  // `size`: the stream's length in bytes; `rate`: the output's frames per second.
  static std::expected<std::unique_ptr<GstDecoder>, std::string> open(std::unique_ptr<ByteFeeder> feeder,
                                                                     std::uint64_t size, std::uint32_t rate);
  ~GstDecoder();
  GstDecoder(const GstDecoder&) = delete;
  GstDecoder& operator=(const GstDecoder&) = delete;

  // Up to `frames` frames from the track's frame `from` at `tempo`; fewer only at the track's end.
  // A read that starts where the last one ended goes on without a seek, so a track read block by
  // block comes out exactly as one long read would. Fails with the text for the log.
  std::expected<PcmBlock, std::string> read(std::uint64_t from, std::uint32_t frames, double tempo);

  struct Impl;

 private:
  explicit GstDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmor
