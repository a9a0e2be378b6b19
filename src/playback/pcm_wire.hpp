// Decoded audio as it travels: the blocks of 32-bit float stereo the pages schedule (the answer of
// the loopback server's "/d/" route), the request that asks for one, and the messages between the
// program and its decoder process. Everything little-endian; every length bounded.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

inline constexpr std::uint32_t kPcmChannels = 2;
inline constexpr std::uint32_t kMinPcmRate = 8'000;
inline constexpr std::uint32_t kMaxPcmRate = 192'000;
// About 5.5 s at 48 kHz: one answer stays a few MiB.
inline constexpr std::uint32_t kMaxPcmFrames = 262'144;
inline constexpr double kMinTempo = 0.25;
inline constexpr double kMaxTempo = 4.0;
// The page's voices: the track that plays, the one that follows, and one being left.
inline constexpr std::uint32_t kPcmLanes = 4;

// What a page asks of a stream's decoder: "/d/{token}?lane=&rate=&from=&frames=&tempo=".
struct PcmRequest {
  std::uint32_t lane = 0;
  std::uint32_t rate = 0;
  std::uint64_t from = 0;  // the track's frame at `rate` to start at
  std::uint32_t frames = 0;
  double tempo = 1.0;
  friend bool operator==(const PcmRequest&, const PcmRequest&) = default;
};

// The query of a "/d/" target (what follows "?"); the failure names the field.
std::expected<PcmRequest, std::string> parse_pcm_query(std::string_view query);

struct PcmBlock {
  std::uint32_t rate = 0;
  std::uint64_t from = 0;  // the track's frame the block starts at
  std::uint64_t next = 0;  // the frame after it: a request from here goes on without a seek
  bool end = false;        // the track ends with this block
  double duration = 0;     // the track's length in seconds as far as known; 0 when not
  std::vector<float> samples;  // interleaved stereo
  std::size_t frames() const { return samples.size() / kPcmChannels; }
};

// The 48-byte head: "VPCM", channels, rate, frames, from, next, flags (1: end), 4 spare bytes,
// duration; then the samples.
inline constexpr std::size_t kPcmHeadSize = 48;
std::vector<std::uint8_t> encode_pcm_block(const PcmBlock& block);
std::expected<PcmBlock, std::string> decode_pcm_block(std::span<const std::uint8_t> bytes);

// --- the program and its decoder process: one stream per process, one message at a time ---

enum class DecoderMessage : std::uint32_t {
  ready = 1,   // decoder -> program, once, when it can take a stream
  open = 2,    // program -> decoder: u64 stream size, u32 rate
  read = 3,    // program -> decoder: u64 from, u32 frames, f64 tempo
  need = 4,    // decoder -> program: u64 offset, u32 length
  bytes = 5,   // program -> decoder: u8 1 and the bytes, or u8 0 and the failure's text
  block = 6,   // decoder -> program: an encoded block
  failed = 7,  // decoder -> program: the failure's text
};

inline constexpr std::size_t kDecoderMessageHead = 8;  // u32 kind, u32 payload length
// A block of the most frames, or the largest span of bytes a decoder asks for at once.
inline constexpr std::uint32_t kMaxDecoderPayload = 16u << 20;
inline constexpr std::uint32_t kMaxNeedLength = 4u << 20;

struct DecoderFrame {
  DecoderMessage kind{};
  std::vector<std::uint8_t> payload;
};

// Reads and writes whole messages on a blocking stream socket; a message over the bound, an
// unknown kind or a socket that ends mid-message is a failure.
std::expected<DecoderFrame, std::string> read_decoder_message(int fd);
std::expected<void, std::string> write_decoder_message(int fd, DecoderMessage kind, std::span<const std::uint8_t> payload);

// Little-endian packing of the messages' fixed fields.
class WireWriter {
 public:
  WireWriter& u8(std::uint8_t v);
  WireWriter& u32(std::uint32_t v);
  WireWriter& u64(std::uint64_t v);
  WireWriter& f64(double v);
  WireWriter& raw(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t>& bytes() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : in_(bytes) {}
  std::optional<std::uint8_t> u8();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<double> f64();
  std::span<const std::uint8_t> rest() const { return in_.subspan(at_); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

}  // namespace velmor
