#include "playback/decoder_gst.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "decoder/encoded_tone.hpp"

namespace velmor {
namespace {

using tone::Format;
using tone::ToneSpec;

class MemoryFeeder final : public ByteFeeder {
 public:
  explicit MemoryFeeder(std::vector<std::uint8_t> bytes, std::uint64_t fail_from = UINT64_MAX, int* reads = nullptr)
      : bytes_(std::move(bytes)), fail_from_(fail_from), reads_(reads) {}
  std::expected<std::vector<std::uint8_t>, std::string> read(std::uint64_t offset, std::uint32_t length) override {
    if (reads_) ++*reads_;
    if (offset + length > fail_from_) return std::unexpected(std::string("the disk went away"));
    if (offset >= bytes_.size()) return std::vector<std::uint8_t>{};
    auto end = std::min<std::uint64_t>(bytes_.size(), offset + length);
    return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                     bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t fail_from_;
  int* reads_;
};

std::vector<std::uint8_t> file_of(const ToneSpec& spec) {
  auto file = tone::encode(spec);
  EXPECT_TRUE(file.has_value()) << file.error();
  return file ? *file : std::vector<std::uint8_t>{};
}

std::unique_ptr<GstDecoder> decoder_of(std::vector<std::uint8_t> file, std::uint32_t rate = 44'100) {
  std::uint64_t size = file.size();
  auto decoder = GstDecoder::open(std::make_unique<MemoryFeeder>(std::move(file)), size, rate);
  EXPECT_TRUE(decoder.has_value()) << decoder.error();
  return decoder ? std::move(*decoder) : nullptr;
}

struct Decoded {
  std::vector<float> left;  // the first channel
  std::vector<float> right;
  bool ended = false;
  std::uint64_t next = 0;
  double duration = 0;
};

// The whole track in blocks of `block` frames, from `from` on.
Decoded read_all(GstDecoder& decoder, std::uint32_t block = 4096, std::uint64_t from = 0, double tempo = 1.0) {
  Decoded out;
  for (int guard = 0; guard < 10'000; ++guard) {
    auto got = decoder.read(from, block, tempo);
    EXPECT_TRUE(got.has_value()) << got.error();
    if (!got) break;
    EXPECT_EQ(got->from, from);
    for (std::size_t i = 0; i < got->frames(); ++i) {
      out.left.push_back(got->samples[2 * i]);
      out.right.push_back(got->samples[2 * i + 1]);
    }
    from = got->next;
    out.next = got->next;
    out.duration = got->duration;
    if (got->end) {
      out.ended = true;
      break;
    }
    EXPECT_EQ(got->frames(), block) << "only the last block is short";
  }
  return out;
}

// The first and last frame above a tenth of the tone's level.
std::pair<std::ptrdiff_t, std::ptrdiff_t> sounding(const std::vector<float>& s, float level = 0.04f) {
  std::ptrdiff_t first = -1, last = -1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) > level) {
      if (first < 0) first = static_cast<std::ptrdiff_t>(i);
      last = static_cast<std::ptrdiff_t>(i);
    }
  }
  return {first, last};
}

// The tone's frequency from its rising zero crossings.
double pitch(const std::vector<float>& s, std::uint32_t rate, std::size_t from, std::size_t to) {
  std::vector<std::size_t> rises;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, s.size()); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) rises.push_back(i);
  }
  if (rises.size() < 2) return 0;
  return static_cast<double>(rises.size() - 1) * rate / static_cast<double>(rises.back() - rises.front());
}

struct FormatCase {
  Format format;
  // Frames more or fewer than went in that a format may give back: none for the formats that carry
  // their exact length; one where GStreamer rounds the track's times to nanoseconds.
  std::uint32_t slack;
};

class DecoderFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(DecoderFormats, GivesBackExactlyTheFramesThatWentIn) {
  ToneSpec spec{.format = GetParam().format, .frames = 88'200, .hz = 440};
  auto decoder = decoder_of(file_of(spec));
  ASSERT_TRUE(decoder);
  Decoded got = read_all(*decoder);
  EXPECT_TRUE(got.ended);
  const auto slack = static_cast<std::ptrdiff_t>(GetParam().slack);
  EXPECT_NEAR(static_cast<double>(got.left.size()), spec.frames, slack);
  EXPECT_EQ(got.next, got.left.size());
  EXPECT_NEAR(got.duration, static_cast<double>(got.left.size()) / 44'100, 1e-9);
  // No encoder delay before the tone, no padding after it: the sine's first peak comes within its
  // first quarter period and sound lasts to the end.
  auto [first, last] = sounding(got.left);
  EXPECT_LE(first, 25 + slack);
  EXPECT_GE(last, static_cast<std::ptrdiff_t>(got.left.size()) - 30);
  EXPECT_NEAR(pitch(got.left, 44'100, 1000, 80'000), 440, 1);
  // A mono file plays in both channels.
  EXPECT_EQ(got.left, got.right);
}

std::string format_name(const testing::TestParamInfo<FormatCase>& info) {
  switch (info.param.format) {
    case Format::wav: return "Wav";
    case Format::flac: return "Flac";
    case Format::mp3: return "Mp3";
    case Format::m4a: return "M4a";
    case Format::aac: return "Aac";
    case Format::ogg: return "Ogg";
  }
  return "Other";
}

INSTANTIATE_TEST_SUITE_P(Tracks, DecoderFormats,
                         testing::Values(FormatCase{Format::wav, 0}, FormatCase{Format::flac, 0},
                                         FormatCase{Format::mp3, 0}, FormatCase{Format::m4a, 1},
                                         FormatCase{Format::ogg, 1}),
                         format_name);

TEST(Decoder, ReadsTheSameSamplesInSmallBlocksAsInLargeOnes) {
  auto file = file_of({.format = Format::flac, .frames = 50'000});
  auto small = decoder_of(file);
  auto large = decoder_of(file);
  ASSERT_TRUE(small && large);
  Decoded a = read_all(*small, 333);
  Decoded b = read_all(*large, 65'536);
  EXPECT_EQ(a.left, b.left);
}

TEST(Decoder, SeeksToTheFrameAsked) {
  for (Format format : {Format::wav, Format::flac, Format::mp3}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto file = file_of({.format = format, .frames = 132'300, .hz = 220});
    auto whole = decoder_of(file);
    auto sought = decoder_of(file);
    ASSERT_TRUE(whole && sought);
    Decoded reference = read_all(*whole);
    // Forward past what was decoded, back before it, and back to the start.
    for (std::uint64_t at : {90'000u, 30'017u, 0u}) {
      auto got = sought->read(at, 2000, 1.0);
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_EQ(got->frames(), 2000u);
      EXPECT_EQ(got->from, at);
      EXPECT_EQ(got->next, at + 2000);
      double worst = 0;
      for (std::size_t i = 0; i < 2000; ++i) worst = std::max(worst, double(std::fabs(got->samples[2 * i] - reference.left[at + i])));
      // A lossy stream starts decoding a few frames earlier and may differ a little, never by a
      // shifted sine (which would differ by the tone's level).
      EXPECT_LT(worst, format == Format::mp3 ? 0.02 : 1e-6) << "at " << at;
    }
  }
}

// Each read of the feeder is a round trip through the program, which a busy machine makes slow:
// the parsers' asks of a few KiB are answered from a window read ahead.
TEST(Decoder, ReadsItsBytesAWindowAtATime) {
  auto file = file_of({.format = Format::wav, .frames = 441'000});  // 1.7 MiB
  std::uint64_t size = file.size();
  int reads = 0;
  auto decoder = GstDecoder::open(std::make_unique<MemoryFeeder>(std::move(file), UINT64_MAX, &reads), size, 44'100);
  ASSERT_TRUE(decoder.has_value()) << decoder.error();
  ASSERT_TRUE((*decoder)->read(0, 11'025, 1.0).has_value());
  // A seek and two seconds from there: 350 KiB.
  reads = 0;
  auto got = (*decoder)->read(220'500, 88'200, 1.0);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->frames(), 88'200u);
  EXPECT_LE(reads, 4);
}

TEST(Decoder, ConvertsToTheRateAskedAndKeepsThePitch) {
  auto decoder = decoder_of(file_of({.format = Format::flac, .frames = 88'200, .hz = 440}), 48'000);
  ASSERT_TRUE(decoder);
  Decoded got = read_all(*decoder);
  EXPECT_NEAR(static_cast<double>(got.left.size()), 96'000, 2);
  EXPECT_NEAR(pitch(got.left, 48'000, 1000, 90'000), 440, 1);
}

TEST(Decoder, KeepsThePitchAtAnotherTempo) {
  auto decoder = decoder_of(file_of({.format = Format::wav, .frames = 132'300, .hz = 440}));
  ASSERT_TRUE(decoder);
  Decoded got = read_all(*decoder, 4096, 0, 1.5);
  // Three seconds of track in two, at the same pitch.
  EXPECT_NEAR(static_cast<double>(got.left.size()), 88'200, 2'000);
  EXPECT_NEAR(static_cast<double>(got.next), 132'300, 2'000);
  EXPECT_NEAR(pitch(got.left, 44'100, 4000, 80'000), 440, 4);
}

TEST(Decoder, FailsOnBytesThatAreNoAudio) {
  std::vector<std::uint8_t> noise(20'000);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  auto decoder = decoder_of(noise);
  ASSERT_TRUE(decoder);
  auto got = decoder->read(0, 4096, 1.0);
  EXPECT_FALSE(got.has_value());
}

TEST(Decoder, FailsWhenItsBytesCannotBeRead) {
  auto file = file_of({.format = Format::wav, .frames = 441'000});
  std::uint64_t size = file.size();
  auto decoder = GstDecoder::open(std::make_unique<MemoryFeeder>(std::move(file), size / 2), size, 44'100);
  ASSERT_TRUE(decoder.has_value());
  std::expected<PcmBlock, std::string> got;
  std::uint64_t from = 0;
  do {
    got = (*decoder)->read(from, 8192, 1.0);
    if (got) from = got->next;
  } while (got && !got->end);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("the disk went away"), std::string::npos) << got.error();
}

TEST(Decoder, RefusesReadsOutOfBounds) {
  auto decoder = decoder_of(file_of({.format = Format::wav, .frames = 1000}));
  ASSERT_TRUE(decoder);
  EXPECT_FALSE(decoder->read(0, 0, 1.0).has_value());
  EXPECT_FALSE(decoder->read(0, kMaxPcmFrames + 1, 1.0).has_value());
  EXPECT_FALSE(decoder->read(0, 100, 8.0).has_value());
  EXPECT_FALSE(GstDecoder::open(std::make_unique<MemoryFeeder>(std::vector<std::uint8_t>{}), 0, 44'100).has_value());
}

}  // namespace
}  // namespace velmor
