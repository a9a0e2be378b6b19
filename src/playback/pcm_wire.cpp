/*
 * Checks and converts what crosses a process boundary: a page's query, an encoded block and the
 * decoder's framed messages. WireWriter and WireReader lay out the fixed fields byte by byte, and
 * the block and message functions build on them. Both sides must name the fields in the same
 * order, since nothing on the wire labels them. Numbers from outside are held to their bounds
 * before they size a buffer, and failures return as text.
 */
#include "playback/pcm_wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace velmor {
namespace {

// WireWriter puts the low byte first, so 0x56 0x50 0x43 0x4D go out, which spell the name in
// reading order.
constexpr std::uint32_t kMagic = 0x4D435056;  // "VPCM"

// Twenty characters are enough for the largest 64-bit value. A number too large for T fails in
// from_chars instead of wrapping: "4294967296" is refused for a 32-bit field.
template <class T>
std::optional<T> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Digits with at most one point between them: "1", "0.75".
std::optional<double> decimal(std::string_view text) {
  if (text.empty() || text.size() > 12 || text.front() == '.' || text.back() == '.') return std::nullopt;
  int points = 0;
  // from_chars alone would also take "1e3", "inf" or "-1"; letting through digits and points only
  // keeps those out, so callers never compare a NaN with their bounds.
  for (char c : text) {
    if (c == '.') ++points;
    else if (c < '0' || c > '9') return std::nullopt;
  }
  if (points > 1) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One send may take only part of the bytes, so the loop goes on with the remainder until none is
// left.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A peer that went away is an error here, never a SIGPIPE for the whole program.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A signal interrupted the call before anything was sent: the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string("the decoder's connection closed: ") + std::strerror(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> read_all(int fd, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    ssize_t n = ::read(fd, into.data(), into.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("the decoder's connection failed: ") + std::strerror(errno));
    // Zero means the peer closed while bytes were still due. errno says nothing about that, hence
    // the separate text.
    if (n == 0) return std::unexpected(std::string("the decoder's connection closed"));
    into = into.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<PcmRequest, std::string> parse_pcm_query(std::string_view query) {
  PcmRequest request;
  bool lane = false, rate = false, from = false, frames = false, tempo = false;
  // The loop drops each "&" along with the field before it, so a trailing one would go unnoticed
  // there. An empty field in the middle fails for want of "=".
  if (query.ends_with('&')) return std::unexpected("malformed query field");
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // From "rate=48000&from=0" this removes 10 + 1 characters and leaves "from=0". The last field
    // has no "&" after it, so the minimum keeps the removal within the view.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::unexpected("malformed query field");
    std::string_view key = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    // Marks a field as seen and refuses it the second time, even with an equal value, so no
    // request depends on which duplicate wins.
    auto once = [&](bool& seen) -> bool {
      if (seen) return false;
      seen = true;
      return true;
    };
    if (key == "lane") {
      auto v = whole_number<std::uint32_t>(value);
      if (!once(lane) || !v || *v >= kPcmLanes) return std::unexpected("bad lane");
      request.lane = *v;
    } else if (key == "rate") {
      auto v = whole_number<std::uint32_t>(value);
      if (!once(rate) || !v || *v < kMinPcmRate || *v > kMaxPcmRate) return std::unexpected("bad rate");
      request.rate = *v;
    } else if (key == "from") {
      // The bound below is 86,400 x 192,000 = 16,588,800,000 frames, more than 32 bits hold, hence
      // the 64-bit type and factor.
      auto v = whole_number<std::uint64_t>(value);
      // A day of audio at the highest rate is far beyond any track.
      if (!once(from) || !v || *v > 86'400ull * kMaxPcmRate) return std::unexpected("bad from");
      request.from = *v;
    } else if (key == "frames") {
      auto v = whole_number<std::uint32_t>(value);
      if (!once(frames) || !v || *v == 0 || *v > kMaxPcmFrames) return std::unexpected("bad frames");
      request.frames = *v;
    } else if (key == "tempo") {
      auto v = decimal(value);
      if (!once(tempo) || !v || *v < kMinTempo || *v > kMaxTempo) return std::unexpected("bad tempo");
      request.tempo = *v;
    } else {
      return std::unexpected("unknown query field");
    }
  }
  // Only these three must be present; without the others, lane stays 0 and tempo 1.0.
  if (!rate || !from || !frames) return std::unexpected("rate, from and frames are needed");
  return request;
}

WireWriter& WireWriter::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}
WireWriter& WireWriter::u32(std::uint32_t v) {
  // Shifting makes the order independent of the machine: 48000 is 0xBB80 and goes out as 80 BB 00
  // 00.
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
WireWriter& WireWriter::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
// The bit pattern travels, so the reader gets exactly the same value back.
WireWriter& WireWriter::f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
// No length is added: the reader must learn it from a field or from the message's own size.
WireWriter& WireWriter::raw(std::span<const std::uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::optional<std::uint8_t> WireReader::u8() {
  // at_ never passes the end, so the subtraction cannot wrap. A read that does not fit leaves at_
  // where it was; the wider reads below do the same.
  if (in_.size() - at_ < 1) return std::nullopt;
  return in_[at_++];
}
std::optional<std::uint32_t> WireReader::u32() {
  if (in_.size() - at_ < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in_[at_ + i]) << (8 * i);
  at_ += 4;
  return v;
}
std::optional<std::uint64_t> WireReader::u64() {
  if (in_.size() - at_ < 8) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(in_[at_ + i]) << (8 * i);
  at_ += 8;
  return v;
}
std::optional<double> WireReader::f64() {
  auto v = u64();
  if (!v) return std::nullopt;
  return std::bit_cast<double>(*v);
}

std::vector<std::uint8_t> encode_pcm_block(const PcmBlock& block) {
  WireWriter w;
  w.bytes().reserve(kPcmHeadSize + block.samples.size() * sizeof(float));
  // The samples must be whole stereo pairs: three floats would announce one frame, 8 bytes, ahead
  // of 12 bytes of data, and decode_pcm_block refuses such a mismatch.
  w.u32(kMagic).u32(kPcmChannels).u32(block.rate).u32(static_cast<std::uint32_t>(block.frames()));
  // The spare word puts the duration at offset 40 and the samples at 48, which is kPcmHeadSize. A
  // field added here must be added to decode_pcm_block at the same place.
  w.u64(block.from).u64(block.next).u32(block.end ? 1 : 0).u32(0).f64(block.duration);
  static_assert(std::endian::native == std::endian::little, "the wire format is the machine's own order");
  w.raw(std::span(reinterpret_cast<const std::uint8_t*>(block.samples.data()), block.samples.size() * sizeof(float)));
  return std::move(w.bytes());
}

std::expected<PcmBlock, std::string> decode_pcm_block(std::span<const std::uint8_t> bytes) {
  WireReader r(bytes);
  // Declarators in one declaration are evaluated from left to right, so these reads follow the
  // wire order; as arguments of one call they might not.
  auto magic = r.u32(), channels = r.u32(), rate = r.u32(), frames = r.u32();
  auto from = r.u64(), next = r.u64();
  auto flags = r.u32(), spare = r.u32();
  auto duration = r.f64();
  if (!duration || !magic || !channels || !rate || !frames || !from || !next || !flags || !spare)
    return std::unexpected("a decoded block is cut short");
  if (*magic != kMagic || *channels != kPcmChannels) return std::unexpected("not a decoded block");
  // Flag bits other than the end bit are refused, while the spare word's value is ignored.
  // isfinite is needed besides the sign test because a NaN is not below zero.
  if (*frames > kMaxPcmFrames || *rate < kMinPcmRate || *rate > kMaxPcmRate || (*flags & ~1u) != 0 ||
      !std::isfinite(*duration) || *duration < 0 || *next < *from)
    return std::unexpected("a decoded block's head is out of bounds");
  auto rest = r.rest();
  // The match is exact, so surplus bytes are refused as well as missing ones. With frames already
  // bounded, the product is at most 2 MiB.
  if (rest.size() != static_cast<std::size_t>(*frames) * kPcmChannels * sizeof(float))
    return std::unexpected("a decoded block's length does not match its head");
  PcmBlock block{.rate = *rate, .from = *from, .next = *next, .end = (*flags & 1u) != 0, .duration = *duration};
  block.samples.resize(static_cast<std::size_t>(*frames) * kPcmChannels);
  // Copied rather than viewed in place, because the payload's bytes need not be aligned for float.
  std::memcpy(block.samples.data(), rest.data(), rest.size());
  return block;
}

std::expected<DecoderFrame, std::string> read_decoder_message(int fd) {
  std::uint8_t head[kDecoderMessageHead];
  if (auto read = read_all(fd, head); !read) return std::unexpected(read.error());
  WireReader r(head);
  // Both reads are sure to succeed: the head is exactly their 8 bytes, and read_all filled it.
  auto kind = *r.u32();
  auto length = *r.u32();
  // Relies on the kinds being consecutive from ready to failed; a kind added after failed has to
  // move this bound.
  if (kind < static_cast<std::uint32_t>(DecoderMessage::ready) || kind > static_cast<std::uint32_t>(DecoderMessage::failed))
    return std::unexpected("the decoder sent an unknown message");
  // Checked before the resize, so a wrong length cannot ask for gigabytes. The payload then stays
  // unread on the socket, and another read would take it for a head.
  if (length > kMaxDecoderPayload + kPcmHeadSize) return std::unexpected("the decoder sent a message over the bound");
  DecoderFrame frame{.kind = static_cast<DecoderMessage>(kind)};
  frame.payload.resize(length);
  if (auto read = read_all(fd, frame.payload); !read) return std::unexpected(read.error());
  return frame;
}

std::expected<void, std::string> write_decoder_message(int fd, DecoderMessage kind, std::span<const std::uint8_t> payload) {
  // The same bound as the reader's, which also makes the size fit its 32-bit field.
  if (payload.size() > kMaxDecoderPayload + kPcmHeadSize) return std::unexpected("a decoder message over the bound");
  WireWriter w;
  w.u32(static_cast<std::uint32_t>(kind)).u32(static_cast<std::uint32_t>(payload.size()));
  // Head and payload go out in separate calls, so two threads writing to one socket could mix
  // their messages.
  if (auto head = write_all(fd, w.bytes()); !head) return head;
  return write_all(fd, payload);
}

}  // namespace velmor
