#include "playback/decoder_gst.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace velmor {
namespace {

// A read that gets no audio for this long has stalled: the program's answer then fails instead of
// waiting for ever.
constexpr auto kReadDeadline = std::chrono::seconds(20);
// The decoded buffers a pipeline holds ahead of the reads: a fraction of a second.
constexpr guint kSinkBuffers = 8;
// What the source reads ahead of the parsers at a time.
constexpr std::uint32_t kFeedWindow = 256u << 10;

// Loaded before any stream is decoded: in the decoder process nothing may be loaded from disk once
// it has closed itself off (decoder_main.cpp), and a first track need not wait for them.
constexpr const char* kPlugins[] = {"coreelements", "app", "playback", "typefindfunctions", "audioconvert",
                                    "audioresample", "audiofx", "audioparsers", "wavparse", "flac", "mpg123",
                                    "isomp4", "libav", "ogg", "vorbis", "opus", "id3demux", "apetag"};

template <class T>
struct Unref {
  void operator()(T* p) const { gst_object_unref(p); }
};

}  // namespace

void init_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    for (const char* name : kPlugins) {
      if (GstPlugin* plugin = gst_plugin_load_by_name(name)) gst_object_unref(plugin);
    }
    // decodebin picks parsers and decoders by factory: load each one's feature now.
    GList* factories = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODABLE | GST_ELEMENT_FACTORY_TYPE_DEMUXER | GST_ELEMENT_FACTORY_TYPE_PARSER,
        GST_RANK_MARGINAL);
    for (GList* l = factories; l; l = l->next) {
      auto* feature = GST_PLUGIN_FEATURE(l->data);
      if (GstPluginFeature* loaded = gst_plugin_feature_load(feature)) gst_object_unref(loaded);
    }
    gst_plugin_feature_list_free(factories);
  });
}

struct GstDecoder::Impl {
  std::unique_ptr<ByteFeeder> feeder;
  std::uint64_t size = 0;
  std::uint32_t rate = 0;
  GstElement* pipeline = nullptr;
  GstElement* src = nullptr;
  GstElement* convert = nullptr;
  GstElement* sink = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by `mutex`: what the pipeline's threads report.
  std::string error;
  bool eos = false;
  bool prerolled = false;
  std::uint64_t samples = 0;   // new-sample calls so far
  std::uint64_t src_offset = 0;  // where the source's next bytes start
  std::mutex feeding;          // one read of the feeder at a time
  // Guarded by `feeding`: bytes read ahead of what the parsers asked for. They ask a few KiB at a
  // time, and each ask is a round trip through the program, which on a busy machine can cost
  // milliseconds: a seek that took 18 of them took seconds.
  std::vector<std::uint8_t> window;
  std::uint64_t window_at = 0;

  // The reader's own state.
  bool started = false;
  double position = 0;  // the track's frame (fractional under a tempo) of the next frame handed out
  double tempo = 1.0;
  bool aligning = false;  // the first buffer after a seek may start before the frame asked for
  std::vector<float> left;  // decoded and not yet handed out
  bool ended = false;
  double duration = 0;

  ~Impl() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }

  void fail(std::string text) {
    std::lock_guard lock(mutex);
    if (error.empty()) error = std::move(text);
    changed.notify_all();
  }

  // appsrc in random-access mode asks from the thread that pulls; the bytes are pushed before the
  // call returns, so a flushing seek can never find bytes of another place in its queue.
  void serve(std::uint64_t offset, guint length) {
    if (offset >= size) {
      gst_app_src_end_of_stream(GST_APP_SRC(src));
      return;
    }
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(length == guint(-1) || length == 0 ? 65536 : length),
                                 size - offset, kMaxNeedLength}));
    std::expected<std::vector<std::uint8_t>, std::string> bytes;
    {
      std::lock_guard lock(feeding);
      bytes = from_window(offset, want);
    }
    if (!bytes) {
      fail("reading the stream failed: " + bytes.error());
      gst_app_src_end_of_stream(GST_APP_SRC(src));
      return;
    }
    if (bytes->empty()) {
      gst_app_src_end_of_stream(GST_APP_SRC(src));
      return;
    }
    auto* held = new std::vector<std::uint8_t>(std::move(*bytes));
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, held->data(), held->size(), 0,
                                                    held->size(), held,
                                                    [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + held->size();
    {
      std::lock_guard lock(mutex);
      src_offset = offset + held->size();
    }
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  }

  // Under `feeding`. Up to `want` bytes at `offset`, from the window, which moves there first
  // when it does not hold them all.
  std::expected<std::vector<std::uint8_t>, std::string> from_window(std::uint64_t offset, std::uint32_t want) {
    bool within = offset >= window_at && offset + want <= window_at + window.size();
    if (!within) {
      auto ahead = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(want, kFeedWindow), size - offset));
      auto read = feeder->read(offset, ahead);
      if (!read) return std::unexpected(read.error());
      window = std::move(*read);
      window_at = offset;
    }
    auto begin = window.begin() + static_cast<std::ptrdiff_t>(offset - window_at);
    auto end = begin + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(want, window.end() - begin));
    return std::vector<std::uint8_t>(begin, end);
  }

  static void on_need(GstAppSrc*, guint length, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::uint64_t offset;
    {
      std::lock_guard lock(self->mutex);
      offset = self->src_offset;
    }
    self->serve(offset, length);
  }

  static gboolean on_seek(GstAppSrc*, guint64 offset, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    self->src_offset = offset;
    return TRUE;
  }

  static GstFlowReturn on_sample(GstAppSink*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    ++self->samples;
    self->changed.notify_all();
    return GST_FLOW_OK;
  }

  static void on_eos(GstAppSink*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    self->eos = true;
    self->changed.notify_all();
  }

  static GstBusSyncReply on_message(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::string text = error ? error->message : "unknown error";
        if (debug) text += std::string(" (") + debug + ")";
        g_clear_error(&error);
        g_free(debug);
        self->fail(std::move(text));
        break;
      }
      case GST_MESSAGE_ASYNC_DONE: {
        std::lock_guard lock(self->mutex);
        self->prerolled = true;
        self->changed.notify_all();
        break;
      }
      default:
        break;
    }
    return GST_BUS_DROP;
  }

  static void on_pad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    bool audio = s && g_str_has_prefix(gst_structure_get_name(s), "audio/");
    if (caps) gst_caps_unref(caps);
    if (!audio) return;
    std::unique_ptr<GstPad, Unref<GstPad>> sinkpad(gst_element_get_static_pad(self->convert, "sink"));
    // Only the first audio stream plays.
    if (gst_pad_is_linked(sinkpad.get())) return;
    if (gst_pad_link(pad, sinkpad.get()) != GST_PAD_LINK_OK) self->fail("the decoded audio could not be converted");
  }

  // Waits for `done` (under the lock) or a failure, up to the deadline.
  template <class Done>
  std::expected<void, std::string> wait(Done done) {
    std::unique_lock lock(mutex);
    auto deadline = std::chrono::steady_clock::now() + kReadDeadline;
    for (;;) {
      if (!error.empty()) return std::unexpected(error);
      if (done()) return {};
      if (changed.wait_until(lock, deadline) == std::cv_status::timeout && !done() && error.empty())
        return std::unexpected(std::string("the decoder gave no audio in time"));
    }
  }

  std::expected<void, std::string> start() {
    started = true;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      return std::unexpected(std::string("the decoder could not start"));
    return {};
  }

  std::expected<void, std::string> seek(std::uint64_t from, double new_tempo) {
    if (auto ready = wait([&] { return prerolled; }); !ready) return ready;
    left.clear();
    ended = false;
    tempo = new_tempo;
    position = static_cast<double>(from);
    aligning = true;
    // Rounded up: a segment that began a fraction of a nanosecond before the frame would keep the
    // frame before it too.
    auto at = static_cast<gint64>(gst_util_uint64_scale_ceil(from, GST_SECOND, rate));
    if (!gst_element_seek(pipeline, new_tempo, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, at,
                          GST_SEEK_TYPE_NONE, -1))
      return std::unexpected(std::string("the stream cannot seek there"));
    return {};
  }

  // The next decoded buffer into `left`; false at the end of the track. The sink queues every
  // buffer before it takes the end, so an end seen before an empty pull is the track's end.
  std::expected<bool, std::string> pull() {
    for (;;) {
      std::uint64_t seen;
      bool at_end;
      {
        std::lock_guard lock(mutex);
        seen = samples;
        at_end = eos;
      }
      if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) {
        take(sample);
        gst_sample_unref(sample);
        return true;
      }
      if (at_end) return false;
      if (auto waited = wait([&] { return samples != seen || eos; }); !waited) return std::unexpected(waited.error());
    }
  }

  // A flush (a seek) ends whatever end was seen before it; the events come in stream order.
  static GstPadProbeReturn on_sink_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
      std::lock_guard lock(self->mutex);
      self->eos = false;
    }
    return GST_PAD_PROBE_OK;
  }

  void take(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const auto* data = reinterpret_cast<const float*>(map.data);
    std::size_t count = map.size / sizeof(float) / kPcmChannels;
    std::size_t skip = 0;
    if (aligning) {
      aligning = false;
      const GstSegment* segment = gst_sample_get_segment(sample);
      GstClockTime pts = GST_BUFFER_PTS(buffer);
      if (segment && GST_CLOCK_TIME_IS_VALID(pts)) {
        guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
        if (GST_CLOCK_TIME_IS_VALID(stream)) {
          double at = static_cast<double>(gst_util_uint64_scale_round(stream, rate, GST_SECOND));
          if (at < position) {
            skip = std::min(count, static_cast<std::size_t>(std::llround((position - at) / tempo)));
          } else {
            position = at;
          }
        }
      }
    }
    left.insert(left.end(), data + skip * kPcmChannels, data + count * kPcmChannels);
    gst_buffer_unmap(buffer, &map);
  }

  double known_duration() {
    if (ended) return position / rate;
    gint64 d = 0;
    if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &d) && d > 0)
      duration = static_cast<double>(d) / GST_SECOND;
    return duration;
  }
};

GstDecoder::GstDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GstDecoder::~GstDecoder() = default;

std::expected<std::unique_ptr<GstDecoder>, std::string> GstDecoder::open(std::unique_ptr<ByteFeeder> feeder,
                                                                          std::uint64_t size, std::uint32_t rate) {
  if (size == 0) return std::unexpected(std::string("the stream is empty"));
  if (rate < kMinPcmRate || rate > kMaxPcmRate) return std::unexpected(std::string("the rate is out of bounds"));
  init_gstreamer();
  auto impl = std::make_unique<Impl>();
  impl->feeder = std::move(feeder);
  impl->size = size;
  impl->rate = rate;

  GstElement* pipeline = gst_pipeline_new("velmor-decoder");
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* decode = gst_element_factory_make("decodebin", nullptr);
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  GstElement* stretch = gst_element_factory_make("scaletempo", nullptr);
  GstElement* convert_out = gst_element_factory_make("audioconvert", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!pipeline || !src || !decode || !convert || !resample || !stretch || !convert_out || !sink) {
    for (GstElement* e : {pipeline, src, decode, convert, resample, stretch, convert_out, sink}) {
      if (e) gst_object_unref(e);
    }
    return std::unexpected(std::string("a part of the decoder is missing"));
  }
  impl->pipeline = pipeline;
  impl->src = src;
  impl->convert = convert;
  impl->sink = sink;
  gst_bin_add_many(GST_BIN(pipeline), src, decode, convert, resample, stretch, convert_out, sink, nullptr);

  gst_app_src_set_stream_type(GST_APP_SRC(src), GST_APP_STREAM_TYPE_RANDOM_ACCESS);
  gst_app_src_set_size(GST_APP_SRC(src), static_cast<gint64>(size));
  GstAppSrcCallbacks src_callbacks{};
  src_callbacks.need_data = &Impl::on_need;
  src_callbacks.seek_data = &Impl::on_seek;
  gst_app_src_set_callbacks(GST_APP_SRC(src), &src_callbacks, impl.get(), nullptr);

  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, static_cast<int>(rate), "channels",
                                      G_TYPE_INT, static_cast<int>(kPcmChannels), nullptr);
  g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", kSinkBuffers, "drop", FALSE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks sink_callbacks{};
  sink_callbacks.new_sample = &Impl::on_sample;
  sink_callbacks.eos = &Impl::on_eos;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &sink_callbacks, impl.get(), nullptr);

  if (!gst_element_link(src, decode) || !gst_element_link_many(convert, resample, stretch, convert_out, sink, nullptr))
    return std::unexpected(std::string("the decoder could not be put together"));
  g_signal_connect(decode, "pad-added", G_CALLBACK(&Impl::on_pad), impl.get());
  std::unique_ptr<GstPad, Unref<GstPad>> sink_pad(gst_element_get_static_pad(sink, "sink"));
  gst_pad_add_probe(sink_pad.get(), GST_PAD_PROBE_TYPE_EVENT_FLUSH, &Impl::on_sink_event, impl.get(), nullptr);

  std::unique_ptr<GstBus, Unref<GstBus>> bus(gst_element_get_bus(pipeline));
  gst_bus_set_sync_handler(bus.get(), &Impl::on_message, impl.get(), nullptr);
  return std::unique_ptr<GstDecoder>(new GstDecoder(std::move(impl)));
}

std::expected<PcmBlock, std::string> GstDecoder::read(std::uint64_t from, std::uint32_t frames, double tempo) {
  Impl& d = *impl_;
  if (frames == 0 || frames > kMaxPcmFrames) return std::unexpected(std::string("frames out of bounds"));
  if (!(tempo >= kMinTempo && tempo <= kMaxTempo)) return std::unexpected(std::string("tempo out of bounds"));
  if (!d.started) {
    if (auto started = d.start(); !started) return std::unexpected(started.error());
  }
  // Where the last read ended, at the same tempo, the stream goes on; anywhere else it seeks.
  if (static_cast<std::uint64_t>(std::llround(d.position)) != from || tempo != d.tempo) {
    if (auto sought = d.seek(from, tempo); !sought) return std::unexpected(sought.error());
  }
  PcmBlock block{.rate = d.rate, .from = from};
  block.samples.reserve(static_cast<std::size_t>(frames) * kPcmChannels);
  while (block.frames() < frames) {
    if (!d.left.empty()) {
      std::size_t take = std::min<std::size_t>(frames - block.frames(), d.left.size() / kPcmChannels);
      auto end = d.left.begin() + static_cast<std::ptrdiff_t>(take * kPcmChannels);
      block.samples.insert(block.samples.end(), d.left.begin(), end);
      d.left.erase(d.left.begin(), end);
      d.position += static_cast<double>(take) * d.tempo;
      continue;
    }
    if (d.ended) break;
    auto more = d.pull();
    if (!more) return std::unexpected(more.error());
    if (!*more) d.ended = true;
  }
  // A track whose last frames this block holds says so now, not with an empty block after it.
  bool at_end;
  {
    std::lock_guard lock(d.mutex);
    at_end = d.eos;
  }
  if (d.left.empty() && !d.ended && at_end) {
    if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(d.sink), 0)) {
      d.take(sample);
      gst_sample_unref(sample);
    } else {
      d.ended = true;
    }
  }
  block.next = static_cast<std::uint64_t>(std::llround(d.position));
  block.end = d.ended && d.left.empty();
  block.duration = d.known_duration();
  return block;
}

}  // namespace velmor
