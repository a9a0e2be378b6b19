/*
 * Checks that audio is decoded by a separate decoder program and comes back as blocks of float
 * samples. Helpers build entries for plain, encrypted and remote streams from a generated tone,
 * and reads through PcmDecoders are compared with the tone's own samples. Decoders are kept per
 * token and lane, so the tests also read out of order, on several lanes and past the limit of live
 * ones. The end covers a decoder that breaks the protocol and the HTTP route that serves blocks to
 * pages.
 */
#include "playback/decoders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "playback/decoded_route.hpp"
#include "playback/encrypted_fixture.hpp"
#include "playback/tone_fixture.hpp"
#include "transfer/local_server.hpp"
#include "transfer/temp_dir.hpp"

namespace velmor {
namespace {

using transfer_test::TempDir;
using transfer_test::write_text;

DecoderLaunch launch_in(const TempDir& dir, bool sandbox) {
  return DecoderLaunch{.program = VELMOR_DECODER_PROGRAM, .registry_dir = dir.path() / "decoder", .sandbox = sandbox};
}

// The tone's 16-bit samples, as the decoder gives them back: exactly, as floats.
std::vector<float> tone_samples(const Bytes& wav) {
  std::vector<float> out;
  // Skips the 44 bytes of WAV header, then joins two bytes per sample, low byte first. Bytes 00 40
  // make 16384, which gives 0.5; 00 80 make -32768, which gives -1.0. Dividing by a power of two
  // is exact in a float, so tests may compare with equality.
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    auto v = static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8));
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

// The type is set to audio/wav whatever the bytes are, which the route test uses to pass off noise
// as audio.
std::shared_ptr<PlaybackEntry> plain_entry(const std::filesystem::path& path, const Bytes& bytes) {
  transfer_test::write_bytes(path, bytes);
  auto entry = std::make_shared<PlaybackEntry>();
  entry->source = LocalSource{path};
  entry->size = bytes.size();
  entry->mime = "audio/wav";
  entry->created = uptime_now();  // a stream's age counts from its creation, not from boot
  return entry;
}

// An encrypted stream of `wav`, from a local file.
std::shared_ptr<PlaybackEntry> encrypted_entry(const TempDir& dir, const Bytes& wav) {
  // The encrypted file lies in `dir`, so the directory must outlive the entry.
  auto fixture = playback_test::make_encrypted(dir.path(), wav);
  return playback_test::open_stream(fixture, LocalSource{fixture.path});
}

// The whole stream through `decoders` in blocks, as a page reads it.
std::vector<float> decode_all(PcmDecoders& decoders, const EntryShare& entry, std::uint32_t lane = 0) {
  // Blocks hold interleaved stereo, so sample 2 * i is the left one of frame i. That channel is
  // enough to compare with the tone.
  std::vector<float> left;
  std::uint64_t from = 0;
  // Stops a stream that never reports its end; 1000 blocks of 8192 frames are far more than these
  // tones hold.
  for (int guard = 0; guard < 1000; ++guard) {
    auto bytes = decoders.read("token", entry, {.lane = lane, .rate = 44'100, .from = from, .frames = 8192});
    // An EXPECT followed by a break, because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    if (!bytes) break;
    auto block = decode_pcm_block(*bytes);
    EXPECT_TRUE(block.has_value());
    if (!block) break;
    for (std::size_t i = 0; i < block->frames(); ++i) left.push_back(block->samples[2 * i]);
    from = block->next;
    if (block->end) break;
  }
  return left;
}

// Looks at the argument list alone; no decoder is started, so the paths need not exist.
TEST(DecoderCommand, ShutsTheDecoderOffInsideBubblewrap) {
  DecoderLaunch launch{.program = "/opt/velmor/velmor-decoder", .registry_dir = "/home/u/.cache/velmor/decoder"};
  auto args = decoder_command(launch, true, "/usr/bin/bwrap");
  // Searches for an unbroken run of arguments, so an option must be followed directly by its
  // operands.
  auto has = [&](std::initializer_list<std::string> run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
  };
  EXPECT_EQ(args.front(), "/usr/bin/bwrap");
  EXPECT_EQ(args.back(), "/opt/velmor/velmor-decoder");
  EXPECT_TRUE(has({"--unshare-all"})) << "no network, no other processes";
  EXPECT_TRUE(has({"--die-with-parent"}));
  EXPECT_TRUE(has({"--cap-drop", "ALL"}));
  EXPECT_TRUE(has({"--ro-bind", "/usr", "/usr"}));
  EXPECT_TRUE(has({"--bind", "/home/u/.cache/velmor/decoder", "/home/u/.cache/velmor/decoder"})) << "its cache alone";
  EXPECT_TRUE(has({"--ro-bind", "/opt/velmor/velmor-decoder", "/opt/velmor/velmor-decoder"}));
  // Nothing of the home folder is shown but the cache.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    // The argument after a bind option is the path on the host. The only one allowed below
    // /home/u/ is the registry directory.
    if (args[i] == "--bind" || args[i] == "--ro-bind") EXPECT_FALSE(args[i + 1].starts_with("/home/u/") && args[i + 1] != launch.registry_dir) << args[i + 1];
  }
  EXPECT_EQ(decoder_command(launch, false), std::vector<std::string>{"/opt/velmor/velmor-decoder"});
}

// The parameter turns the sandbox on or off; both ways must give identical samples.
class Decoders : public testing::TestWithParam<bool> {};

TEST_P(Decoders, DecodeAnEncryptedStreamExactly) {
  TempDir dir;
  Bytes wav = tone::wav(1.5, 440.0);
  auto entry = encrypted_entry(dir, wav);
  ASSERT_TRUE(entry);
  PcmDecoders decoders(launch_in(dir, GetParam()));
  EXPECT_EQ(decode_all(decoders, entry), tone_samples(wav));
  // All the blocks came from one token and lane, so a single decoder served them and is still
  // alive after the end.
  EXPECT_EQ(decoders.live(), 1u);
  decoders.clear();
  EXPECT_EQ(decoders.live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sandbox, Decoders, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "InsideBubblewrap" : "Alone"); });

TEST(PcmDecoders, ReadAPlainRemoteFileAWindowAtATime) {
  TempDir dir;
  Bytes wav = tone::wav(4.0, 330.0);  // 350 KiB
  std::string body(wav.begin(), wav.end());
  transfer_test::LocalServer store;
  // Atomic because the server's handler runs on another thread than the test.
  std::atomic<int> gets = 0;
  store.routes().Get("/o.wav", [&](const httplib::Request&, httplib::Response& res) {
    gets++;
    res.set_content(body, "audio/wav");
  });
  store.start();
  auto entry = std::make_shared<PlaybackEntry>();
  entry->source = RemoteSource{store.url("/o.wav")};
  entry->size = wav.size();
  PcmDecoders decoders(launch_in(dir, false));
  // Four seconds at 44.1 kHz are 176,400 frames, or 22 reads of up to 8192. The limit below
  // therefore shows that reads do not each cause a download.
  EXPECT_EQ(decode_all(decoders, entry), tone_samples(wav));
  // The decoder asks in small pieces; the program fetched the file in a window or two.
  EXPECT_LE(gets.load(), 3);
}

TEST(PcmDecoders, ReadFromTheStartAgainAfterAReadNearTheEnd) {
  TempDir dir;
  auto entry = encrypted_entry(dir, tone::wav(8.0, 440.0));
  ASSERT_TRUE(entry);
  PcmDecoders decoders(launch_in(dir, false));
  // Rate 48,000 differs from the tone's, so these reads go through the resampler, and positions
  // count output frames: second 6 is frame 288,000.
  auto read = [&](std::uint64_t from, std::uint32_t frames) {
    auto bytes = decoders.read("token", entry, {.lane = 1, .rate = 48'000, .from = from, .frames = frames});
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    auto block = decode_pcm_block(*bytes);
    EXPECT_TRUE(block);
    return *block;
  };
  // As the page does: a voice from six seconds, left after its first block; then one from the start.
  auto late = read(288'000, 12'000);
  // Frames 288,000 to 300,000 end at 6.25 of 8 seconds.
  EXPECT_FALSE(late.end);
  for (int round = 0; round < 3; ++round) {
    std::uint64_t from = 0;
    // The sizes add up to 432,000, more than the 384,000 frames of the tone. The last read starts
    // near 336,000 and asks for 96,000, but only about 48,000 are left.
    for (std::uint32_t frames : {12'000u, 36'000u, 96'000u, 96'000u, 96'000u, 96'000u}) {
      auto block = read(from, frames);
      EXPECT_NEAR(block.duration, 8.0, 0.01) << "round " << round << " from " << from;
      // Resampled from 44.1 kHz, the end may come a few frames early (the resampler after a seek).
      EXPECT_NEAR(static_cast<double>(block.frames()), static_cast<double>(std::min<std::uint64_t>(frames, 384'000 - from)), 4.0)
          << "round " << round << " from " << from;
      from = block.next;
      if (block.end) break;
    }
    EXPECT_NEAR(static_cast<double>(from), 384'000.0, 4.0) << "round " << round;
    // Near the end again, then the start.
    read(360'000, 12'000);
  }
}

TEST(PcmDecoders, GiveEachLaneItsOwnDecoderAndBoundHowManyLive) {
  TempDir dir;
  Bytes wav = tone::wav(0.5, 220.0);
  auto entry = plain_entry(dir.path() / "tone.wav", wav);
  PcmDecoders decoders(launch_in(dir, false));
  // Two lanes of one stream at different places: neither disturbs the other.
  auto a = decoders.read("token", entry, {.lane = 0, .rate = 44'100, .from = 0, .frames = 1000});
  auto b = decoders.read("token", entry, {.lane = 1, .rate = 44'100, .from = 10'000, .frames = 1000});
  // Goes on where the first read of lane 0 stopped, after lane 1 has read from frame 10,000. With
  // a shared position this block would start in the wrong place.
  auto c = decoders.read("token", entry, {.lane = 0, .rate = 44'100, .from = 1000, .frames = 1000});
  ASSERT_TRUE(a && b && c);
  auto samples = tone_samples(wav);
  auto block_c = decode_pcm_block(*c);
  ASSERT_TRUE(block_c);
  EXPECT_EQ(block_c->samples[0], samples[1000]);
  EXPECT_EQ(decoders.live(), 2u);
  // Eight more tokens on top of the two lanes ask for ten decoders in all. Each read must succeed
  // while the number alive is held at the limit.
  for (std::uint32_t i = 0; i < 8; ++i) {
    auto token = "token-" + std::to_string(i);
    ASSERT_TRUE(decoders.read(token, entry, {.lane = 0, .rate = 44'100, .from = 0, .frames = 100}));
  }
  EXPECT_EQ(decoders.live(), PcmDecoders::kMaxLive);
}

TEST(PcmDecoders, RefuseWhatADecoderAnswersOutOfTurnAndStartAFreshOne) {
  TempDir dir;
  // A decoder that says it is ready and then answers with a block that is no block.
  auto fake = dir.path() / "fake-decoder";
  // Needs bash, as not every sh knows "\x" in printf. Both messages have an 8-byte head; in the
  // second, the last four bytes give the length, 4, of "abcd". The final cat keeps the script
  // running until the other end closes.
  write_text(fake,
             "#!/bin/bash\n"
             "printf '\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00' >&3\n"
             "printf '\\x06\\x00\\x00\\x00\\x04\\x00\\x00\\x00abcd' >&3\n"
             "cat <&3 >/dev/null\n");
  ::chmod(fake.c_str(), 0700);
  auto entry = plain_entry(dir.path() / "tone.wav", tone::wav(0.2));
  PcmDecoders decoders(DecoderLaunch{.program = fake, .registry_dir = dir.path() / "decoder", .sandbox = false});
  auto got = decoders.read("token", entry, {.rate = 44'100, .from = 0, .frames = 100});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("malformed"), std::string::npos) << got.error();
  // The failed decoder is dropped, so its bad state cannot reach a later read.
  EXPECT_EQ(decoders.live(), 0u) << "the next read starts afresh";
}

TEST(DecodedRoute, AnswersBlocksOfKnownStreamsToThePagesOnly) {
  TempDir dir;
  Bytes wav = tone::wav(0.3);
  PlaybackRegistry registry;
  registry.insert("known", plain_entry(dir.path() / "tone.wav", wav), uptime_now());
  PcmDecoders decoders(launch_in(dir, false));
  auto ask = [&](std::string target) {
    ServerRequest request{.method = "GET", .target = std::move(target)};
    return handle_decoded_request(request, registry, decoders, "app://localhost");
  };
  // An unknown token gives 404 even with a valid query; a known one with its parameters missing,
  // or with zero frames, gives 400.
  EXPECT_EQ(ask("/d/unknown?rate=44100&from=0&frames=10").status, 404);
  EXPECT_EQ(ask("/d/known").status, 400);
  EXPECT_EQ(ask("/d/known?rate=44100&from=0&frames=0").status, 400);
  auto ok = ask("/d/known?rate=44100&from=0&frames=100");
  ASSERT_EQ(ok.status, 200);
  // 100 frames of two 4-byte floats are 800 bytes after the head; the 0.3-second tone is long
  // enough to fill them.
  EXPECT_EQ(ok.length, kPcmHeadSize + 100 * 2 * sizeof(float));
  // Returns an empty string for an absent header, so a missing one fails the comparison.
  auto header = [](const ServerResponse& response, std::string_view name) -> std::string {
    for (const auto& [n, v] : response.headers) {
      if (n == name) return v;
    }
    return "";
  };
  EXPECT_EQ(header(ok, "Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(header(ok, "Cache-Control"), "no-store");
  // A stream whose bytes are no audio fails its read, and says nothing of them but that, to our
  // pages, which read the failure's status.
  registry.insert("noise", plain_entry(dir.path() / "noise.wav", playback_test::patterned(50'000)), uptime_now());
  auto noise = ask("/d/noise?rate=44100&from=0&frames=100");
  EXPECT_EQ(noise.status, 502);
  EXPECT_EQ(noise.length, 0u);
  EXPECT_EQ(header(noise, "Access-Control-Allow-Origin"), "app://localhost");
}

}  // namespace
}  // namespace velmor
