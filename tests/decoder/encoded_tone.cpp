/*
 * Makes a mono sine tone and returns it as the bytes of an encoded file. WAV is assembled by hand
 * in memory; the other formats go through a GStreamer pipeline that writes a temporary file, which
 * is read back and deleted. For MP3 and MP4 the result is then patched in memory so that it names
 * the samples the encoder added around the tone. The sample formula is shared by both routes, so a
 * given spec describes the same 16-bit signal whatever the format. Failures come back as error
 * strings.
 */
#include "decoder/encoded_tone.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>

namespace velmor::tone {
namespace {

// LAME's own delay before the first encoded sample; GStreamer's MP3 encoder is LAME.
constexpr std::uint32_t kLameDelay = 576;
// What GStreamer's AAC encoder puts before the first sample.
constexpr std::uint32_t kAacPriming = 1024;

// Reads four bytes, most significant first, the order in which MP3 tags and MP4 boxes store
// numbers. There is no bounds check, so at + 3 must lie inside the vector.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void append_be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

// Scales by 32767, so the default level of 0.4 peaks at 13107. A level above 1 would not fit in 16
// bits.
std::vector<std::int16_t> pcm(const ToneSpec& spec) {
  std::vector<std::int16_t> out(spec.frames);
  for (std::uint32_t i = 0; i < spec.frames; ++i) out[i] = static_cast<std::int16_t>(std::lround(tone_sample(spec, i) * 32767.0));
  return out;
}

// Builds a 44-byte header followed by the samples, all little-endian. For 88,200 frames the data
// is 176,400 bytes, the RIFF size is 176,436 (the file without its first 8 bytes) and the file is
// 176,444 bytes long.
std::vector<std::uint8_t> wav_file(const ToneSpec& spec) {
  auto samples = pcm(spec);
  std::vector<std::uint8_t> out;
  out.reserve(44 + std::size_t{spec.frames} * 2);
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(s[i]));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const std::uint32_t data = spec.frames * 2;
  text("RIFF");
  u32(36 + data);
  text("WAVE");
  text("fmt ");
  u32(16);
  // PCM, then one channel. The byte rate and the block size of 2 below follow from mono 16-bit
  // samples and must change along with them.
  u16(1);
  u16(1);
  u32(spec.rate);
  u32(spec.rate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data);
  for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return out;
}

// Pushes the tone through the given encoder chain and returns the file it wrote. The chain is
// pasted into a gst-launch style description, so it must be valid in that syntax and end in
// something filesink can take.
std::expected<std::vector<std::uint8_t>, std::string> run_encoder(const ToneSpec& spec, const std::string& chain) {
  gst_init(nullptr, nullptr);
  char path[] = "/tmp/velmor-tone-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::unexpected(std::string("no temporary file"));
  // Only the unique name is needed: filesink opens the path itself.
  close(fd);
  std::string description = "appsrc name=src format=time ! audioconvert ! " + chain + " ! filesink location=" + path;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::string text = error ? error->message : "no pipeline";
    g_clear_error(&error);
    unlink(path);
    return std::unexpected(text);
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, static_cast<int>(spec.rate), "channels",
                                      G_TYPE_INT, 1, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(src), caps);
  gst_caps_unref(caps);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  auto samples = pcm(spec);
  // The last buffer takes what is left: 88,200 frames make 21 buffers of 4096 and one of 2184.
  for (std::uint32_t at = 0; at < spec.frames; at += 4096) {
    std::uint32_t n = std::min<std::uint32_t>(4096, spec.frames - at);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, n * 2, nullptr);
    gst_buffer_fill(buffer, 0, samples.data() + at, n * 2);
    // The time comes from the frame index rather than from adding up durations, so rounding does
    // not build up. Frame 4096 at 44,100 Hz falls at 92,879,818 ns.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(at, GST_SECOND, spec.rate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(n, GST_SECOND, spec.rate);
    // The push takes ownership of the buffer, so it is not unreferenced here.
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  gst_object_unref(src);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits until the end of stream has reached the sink or an element fails, for at most 30
  // seconds. A null message means the time ran out.
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::optional<std::string> failed;
  if (!message) failed = "the encoder did not finish";
  else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(message, &e, nullptr);
    failed = e ? e->message : "encoder error";
    g_clear_error(&e);
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  // Stopping the pipeline makes filesink close its file before it is read below. An element must
  // also be in the NULL state before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  if (failed) return std::unexpected(*failed);
  return bytes;
}

// The Xing frame xingmux wrote becomes an "Info" frame with frame and byte counts and a LAME tag
// naming the encoder's delay and the padding after the last sample.
std::expected<void, std::string> add_lame_tag(std::vector<std::uint8_t>& file, std::uint32_t frames) {
  const char marker[] = "Xing";
  auto at = std::search(file.begin(), file.end(), marker, marker + 4);
  if (at == file.end()) return std::unexpected(std::string("no Xing frame"));
  std::size_t k = static_cast<std::size_t>(at - file.begin());
  std::uint32_t count = be32(file, k + 8);
  std::uint32_t bytes = be32(file, k + 12);
  // Looks for the next MPEG sync pattern, eleven set bits, to find how much room the tag has.
  std::size_t frame_end = k;
  while (frame_end + 1 < file.size() && !(file[frame_end] == 0xFF && (file[frame_end + 1] & 0xE0) == 0xE0)) ++frame_end;
  // Each MP3 frame holds 1152 samples, and what is neither delay nor tone is padding. With 78
  // frames and 88,200 samples: 89,856 - 576 - 88,200 = 1080.
  std::uint32_t padding = count * 1152 - kLameDelay - frames;
  std::vector<std::uint8_t> info = {'I', 'n', 'f', 'o'};
  // With only these two flags set, the LAME tag follows directly after the byte count, 16 bytes
  // from the marker.
  append_be32(info, 3);  // frames and bytes
  append_be32(info, count);
  append_be32(info, bytes);
  const char version[] = "LAME3.100";
  info.insert(info.end(), version, version + 9);
  info.resize(info.size() + 12, 0);  // revision, low-pass, replay gain, flags, bitrate
  // Two 12-bit fields share three bytes, so the padding must stay below 4096. A delay of 576 and a
  // padding of 1080 give 24 04 38 in hex.
  std::uint32_t delays = (kLameDelay << 12) | padding;
  info.push_back(static_cast<std::uint8_t>(delays >> 16));
  info.push_back(static_cast<std::uint8_t>(delays >> 8));
  info.push_back(static_cast<std::uint8_t>(delays));
  info.resize(info.size() + 12, 0);
  if (k + info.size() > frame_end) return std::unexpected(std::string("the Xing frame is too small"));
  // Overwrites in place and clears the rest, so the frame keeps its length and the audio frames
  // after it do not move.
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(k), file.begin() + static_cast<std::ptrdiff_t>(frame_end), 0);
  std::copy(info.begin(), info.end(), file.begin() + static_cast<std::ptrdiff_t>(k));
  return {};
}

struct Box {
  std::size_t at;
  std::uint32_t size;
  std::string kind;
};

// Lists the sibling boxes between two offsets without descending into them. A size below 8 or past
// the end stops the walk, which also keeps a size of 0 from looping forever; the boxes found so
// far are still returned.
std::vector<Box> boxes(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  std::vector<Box> out;
  for (std::size_t i = from; i + 8 <= to;) {
    std::uint32_t size = be32(b, i);
    if (size < 8 || i + size > to) break;
    out.push_back({i, size, std::string(b.begin() + static_cast<std::ptrdiff_t>(i + 4), b.begin() + static_cast<std::ptrdiff_t>(i + 8))});
    i += size;
  }
  return out;
}

// Returns the first match among the direct children. It skips just the 8-byte header, so the
// parent must be a plain container such as moov or trak.
std::optional<Box> child(const std::vector<std::uint8_t>& b, const Box& parent, std::string_view kind) {
  for (const Box& c : boxes(b, parent.at + 8, parent.at + parent.size)) {
    if (c.kind == kind) return c;
  }
  return std::nullopt;
}

// Version 0 headers store two 4-byte times before the timescale, other versions two 8-byte ones,
// hence offset 20 or 28.
std::uint32_t timescale(const std::vector<std::uint8_t>& b, const Box& header) {
  return b[header.at + 8] == 0 ? be32(b, header.at + 20) : be32(b, header.at + 28);
}

// An edit list, as the usual AAC encoders write it: the track's media starts after the priming and
// lasts exactly the frames that went in. mp4mux writes its index after the media, so nothing moves.
std::expected<void, std::string> add_edit_list(std::vector<std::uint8_t>& file, std::uint32_t frames) {
  std::optional<Box> moov;
  for (const Box& box : boxes(file, 0, file.size())) {
    if (box.kind == "moov") moov = box;
  }
  if (!moov) return std::unexpected(std::string("no moov box"));
  auto mvhd = child(file, *moov, "mvhd");
  auto trak = child(file, *moov, "trak");
  if (!mvhd || !trak) return std::unexpected(std::string("no movie or track header"));
  auto tkhd = child(file, *trak, "tkhd");
  auto mdia = child(file, *trak, "mdia");
  auto mdhd = mdia ? child(file, *mdia, "mdhd") : std::nullopt;
  if (!tkhd || !mdhd) return std::unexpected(std::string("no track or media header"));
  std::uint64_t movie_scale = timescale(file, *mvhd);
  std::uint64_t media_scale = timescale(file, *mdhd);
  std::vector<std::uint8_t> edts;
  // The edts box is its 8-byte header plus an elst of 28: header 8, version and flags 4, entry
  // count 4, and one entry of 12.
  append_be32(edts, 36);
  edts.insert(edts.end(), {'e', 'd', 't', 's'});
  append_be32(edts, 28);
  edts.insert(edts.end(), {'e', 'l', 's', 't', 0, 0, 0, 0});
  append_be32(edts, 1);
  // The edit's duration is in movie units while its start, next, is in media units. With scales of
  // 1000 and 44,100, 88,200 frames become 2000.
  append_be32(edts, static_cast<std::uint32_t>(frames * movie_scale / media_scale));
  append_be32(edts, kAacPriming);
  append_be32(edts, 0x00010000);  // rate 1.0
  // The insertion point lies after the starts of both trak and moov, so their offsets still hold
  // when their sizes are raised by the same 36 bytes.
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(tkhd->at + tkhd->size), edts.begin(), edts.end());
  put_be32(file, trak->at, trak->size + 36);
  put_be32(file, moov->at, moov->size + 36);
  return {};
}

}  // namespace

std::expected<Format, std::string> format_named(std::string_view name) {
  if (name == "wav") return Format::wav;
  if (name == "flac") return Format::flac;
  if (name == "mp3") return Format::mp3;
  if (name == "m4a") return Format::m4a;
  if (name == "aac") return Format::aac;
  if (name == "ogg") return Format::ogg;
  return std::unexpected("unknown format " + std::string(name));
}

// The phase is computed in double from the frame number, so any frame can be asked for alone and
// frame 0 is silent.
float tone_sample(const ToneSpec& spec, std::uint32_t frame) {
  return static_cast<float>(spec.level * std::sin(2 * std::numbers::pi * spec.hz * frame / spec.rate));
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const ToneSpec& spec) {
  switch (spec.format) {
    case Format::wav:
      return wav_file(spec);
    case Format::flac:
      return run_encoder(spec, "flacenc");
    case Format::mp3: {
      auto file = run_encoder(spec, "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux");
      if (!file) return file;
      if (auto tagged = add_lame_tag(*file, spec.frames); !tagged) return std::unexpected(tagged.error());
      return file;
    }
    case Format::m4a: {
      auto file = run_encoder(spec, "avenc_aac ! mp4mux");
      if (!file) return file;
      if (auto edited = add_edit_list(*file, spec.frames); !edited) return std::unexpected(edited.error());
      return file;
    }
    // ADTS output is returned as encoded, with no patch naming the priming, unlike MP3 and M4A.
    case Format::aac:
      return run_encoder(spec, "avenc_aac ! aacparse ! audio/mpeg,stream-format=adts");
    case Format::ogg:
      return run_encoder(spec, "vorbisenc ! oggmux");
  }
  return std::unexpected(std::string("unknown format"));
}

}  // namespace velmor::tone
