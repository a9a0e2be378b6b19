/*
 * Checks the formats PCM playback puts on the wire: the query a page sends, parsed into a
 * PcmRequest, and the binary block that is encoded from a PcmBlock and decoded again. Decoder
 * messages, a kind and a length ahead of a payload, travel over a real socket pair. Failures come
 * back as values rather than exceptions, so a result is looked into only after has_value().
 */
#include "playback/pcm_wire.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace velmor {
namespace {

TEST(PcmQuery, ReadsTheFieldsAPageSends) {
  auto parsed = parse_pcm_query("lane=2&rate=48000&from=96000&frames=4096&tempo=1.25");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, (PcmRequest{.lane = 2, .rate = 48'000, .from = 96'000, .frames = 4096, .tempo = 1.25}));
  // Lane and tempo may be left out; they then read as lane 0 and tempo 1.0.
  auto plain = parse_pcm_query("rate=44100&from=0&frames=1");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->lane, 0u);
  EXPECT_EQ(plain->tempo, 1.0);
}

TEST(PcmQuery, RefusesWhatIsOutOfBoundsOrMalformed) {
  // The rows with a note say what spoils them. The last one asks for a start near 10^20, past the
  // 1.8 * 10^19 that 64 bits can hold, so it must be refused rather than wrapped to some smaller
  // offset.
  for (const char* query : {
           "",
           "rate=44100&from=0",                          // no frames
           "rate=44100&from=0&frames=0",                 // nothing asked
           "rate=44100&from=0&frames=262145",            // over the bound
           "rate=7999&from=0&frames=10",                 // rate below
           "rate=192001&from=0&frames=10",               // rate above
           "rate=44100&from=-1&frames=10",               // a sign
           "rate=44100&from=1e3&frames=10",              // not digits
           "rate=44100&from=0&frames=10&lane=4",         // no such lane
           "rate=44100&from=0&frames=10&tempo=4.5",      // tempo above
           "rate=44100&from=0&frames=10&tempo=0.2",      // tempo below
           "rate=44100&from=0&frames=10&tempo=.5",       // half a number
           "rate=44100&from=0&frames=10&tempo=1.2.3",    // two points
           "rate=44100&from=0&frames=10&rate=48000",     // twice
           "rate=44100&from=0&frames=10&colour=red",     // unknown
           "rate=44100&from=0&frames=10&",               // an empty field
           "rate=44100&from=99999999999999999999&frames=10",
       }) {
    EXPECT_FALSE(parse_pcm_query(query).has_value()) << query;
  }
}

PcmBlock sample_block() {
  // Three frames of two channels make the six samples below, and next is from plus those frames:
  // 1000 + 3 = 1003.
  PcmBlock block{.rate = 44'100, .from = 1000, .next = 1003, .end = true, .duration = 2.5};
  block.samples = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f};
  return block;
}

TEST(PcmBlock, ComesBackAsItWasSent) {
  auto bytes = encode_pcm_block(sample_block());
  ASSERT_EQ(bytes.size(), kPcmHeadSize + 6 * sizeof(float));
  auto back = decode_pcm_block(bytes);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->rate, 44'100u);
  EXPECT_EQ(back->from, 1000u);
  EXPECT_EQ(back->next, 1003u);
  EXPECT_TRUE(back->end);
  EXPECT_EQ(back->duration, 2.5);
  EXPECT_EQ(back->samples, sample_block().samples);
}

TEST(PcmBlock, RefusesADamagedBlock) {
  auto good = encode_pcm_block(sample_block());
  // Each change works on a fresh copy of the good block, so damage never adds up and a refusal
  // comes from that one change.
  auto damaged = [&](auto change) {
    auto bytes = good;
    change(bytes);
    return decode_pcm_block(bytes).has_value();
  };
  EXPECT_FALSE(damaged([](auto& b) { b.resize(kPcmHeadSize - 1); })) << "a cut head";
  EXPECT_FALSE(damaged([](auto& b) { b.pop_back(); })) << "a cut sample";
  EXPECT_FALSE(damaged([](auto& b) { b.push_back(0); })) << "a byte too many";
  EXPECT_FALSE(damaged([](auto& b) { b[0] ^= 1; })) << "another magic";
  EXPECT_FALSE(damaged([](auto& b) { b[4] = 1; })) << "one channel";
  // The head now claims 4 frames, 32 bytes of samples, while 24 follow.
  EXPECT_FALSE(damaged([](auto& b) { b[12] = 4; })) << "more frames than sent";
  EXPECT_FALSE(damaged([](auto& b) { b[32] = 2; })) << "an unknown flag";
  // Bytes 16 to 23 hold from; all ones make it the largest 64-bit number, far above next at 1003.
  EXPECT_FALSE(damaged([](auto& b) { std::memset(b.data() + 16, 0xFF, 8); })) << "next before from";
  // A double with all its bits set is a NaN.
  EXPECT_FALSE(damaged([](auto& b) { std::memset(b.data() + 40, 0xFF, 8); })) << "no number for the duration";
}

TEST(DecoderMessages, TravelWholeAndRefuseWhatIsOutOfBounds) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // One thread writes and then reads, so the whole message has to fit in the socket's buffer; a
  // much larger payload could block the write for good.
  std::vector<std::uint8_t> payload(100'000, 7);
  ASSERT_TRUE(write_decoder_message(pair[0], DecoderMessage::bytes, payload).has_value());
  auto got = read_decoder_message(pair[1]);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->kind, DecoderMessage::bytes);
  EXPECT_EQ(got->payload, payload);

  // An unknown kind, and a length over the bound, are refused before anything is read or held.
  WireWriter unknown;
  // The refused messages are bare 8-byte headers, so no payload stays in the socket to be taken
  // for the next header.
  unknown.u32(99).u32(0);
  ASSERT_EQ(write(pair[0], unknown.bytes().data(), unknown.bytes().size()), 8);
  EXPECT_FALSE(read_decoder_message(pair[1]).has_value());
  WireWriter huge;
  huge.u32(static_cast<std::uint32_t>(DecoderMessage::block)).u32(0xFFFFFFFF);
  ASSERT_EQ(write(pair[0], huge.bytes().data(), huge.bytes().size()), 8);
  EXPECT_FALSE(read_decoder_message(pair[1]).has_value());

  // A message cut short by the other end going away.
  WireWriter cut;
  // The header promises 12 payload bytes and only 4 follow; the 12 that write returns are 8 of
  // header plus those 4.
  cut.u32(static_cast<std::uint32_t>(DecoderMessage::need)).u32(12).u32(1);
  ASSERT_EQ(write(pair[0], cut.bytes().data(), cut.bytes().size()), 12);
  // Closing comes before the read, which would otherwise wait for the 8 bytes still owed.
  close(pair[0]);
  EXPECT_FALSE(read_decoder_message(pair[1]).has_value());
  EXPECT_FALSE(write_decoder_message(pair[1], DecoderMessage::ready, {}).has_value()) << "no SIGPIPE, an error";
  close(pair[1]);
}

}  // namespace
}  // namespace velmor
