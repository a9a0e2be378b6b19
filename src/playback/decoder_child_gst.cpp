#include "playback/decoder_child_gst.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "playback/decoder_gst.hpp"
#include "playback/pcm_wire.hpp"

namespace velmor {
namespace {

// Reads come from the program one at a time; GStreamer's threads ask for bytes meanwhile. The
// main thread alone reads the socket and hands each message to whoever waits for it.
struct Channel {
  int fd;
  std::mutex writing;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::vector<std::uint8_t>> bytes;  // the answer to the one open request for bytes
  std::optional<std::string> bytes_failed;
  struct Read {
    std::uint64_t from;
    std::uint32_t frames;
    double tempo;
  };
  std::optional<Read> read;
  bool closed = false;

  bool send(DecoderMessage kind, std::span<const std::uint8_t> payload) {
    std::lock_guard lock(writing);
    return write_decoder_message(fd, kind, payload).has_value();
  }
};

class SocketFeeder final : public ByteFeeder {
 public:
  explicit SocketFeeder(Channel& channel) : channel_(channel) {}

  std::expected<std::vector<std::uint8_t>, std::string> read(std::uint64_t offset, std::uint32_t length) override {
    WireWriter w;
    w.u64(offset).u32(length);
    if (!channel_.send(DecoderMessage::need, w.bytes())) return std::unexpected(std::string("the program went away"));
    std::unique_lock lock(channel_.mutex);
    channel_.changed.wait(lock, [&] { return channel_.bytes || channel_.bytes_failed || channel_.closed; });
    if (channel_.bytes_failed) {
      std::string text = std::move(*channel_.bytes_failed);
      channel_.bytes_failed.reset();
      return std::unexpected(text);
    }
    if (!channel_.bytes) return std::unexpected(std::string("the program went away"));
    auto out = std::move(*channel_.bytes);
    channel_.bytes.reset();
    if (out.size() > length) return std::unexpected(std::string("the program sent more bytes than asked"));
    return out;
  }

 private:
  Channel& channel_;
};

void fail(Channel& channel, const std::string& text) {
  channel.send(DecoderMessage::failed, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

int serve_decoder_socket(int fd) {
  Channel channel{.fd = fd};
  std::unique_ptr<GstDecoder> decoder;

  // Decoding runs beside the reading of the socket, so that the bytes it asks for can come in.
  std::thread worker([&] {
    for (;;) {
      Channel::Read job;
      {
        std::unique_lock lock(channel.mutex);
        channel.changed.wait(lock, [&] { return channel.read || channel.closed; });
        if (channel.closed) return;
        job = *channel.read;
        channel.read.reset();
      }
      auto block = decoder->read(job.from, job.frames, job.tempo);
      if (!block) {
        fail(channel, block.error());
        continue;
      }
      channel.send(DecoderMessage::block, encode_pcm_block(*block));
    }
  });

  int status = 0;
  if (!channel.send(DecoderMessage::ready, {})) status = 1;
  while (status == 0) {
    auto message = read_decoder_message(fd);
    if (!message) break;  // the program closed the socket: the stream is done with
    WireReader r(message->payload);
    switch (message->kind) {
      case DecoderMessage::open: {
        auto size = r.u64();
        auto rate = r.u32();
        if (decoder || !size || !rate) {
          status = 1;
          break;
        }
        auto opened = GstDecoder::open(std::make_unique<SocketFeeder>(channel), *size, *rate);
        if (!opened) {
          fail(channel, opened.error());
          status = 1;
          break;
        }
        decoder = std::move(*opened);
        break;
      }
      case DecoderMessage::read: {
        auto from = r.u64();
        auto frames = r.u32();
        auto tempo = r.f64();
        if (!decoder || !from || !frames || !tempo) {
          status = 1;
          break;
        }
        std::lock_guard lock(channel.mutex);
        channel.read = Channel::Read{*from, *frames, *tempo};
        channel.changed.notify_all();
        break;
      }
      case DecoderMessage::bytes: {
        auto ok = r.u8();
        auto rest = r.rest();
        std::lock_guard lock(channel.mutex);
        if (ok && *ok == 1) channel.bytes.emplace(rest.begin(), rest.end());
        else channel.bytes_failed = std::string(rest.begin(), rest.end());
        channel.changed.notify_all();
        break;
      }
      default:
        status = 1;
        break;
    }
  }
  {
    std::lock_guard lock(channel.mutex);
    channel.closed = true;
    channel.changed.notify_all();
  }
  // A decode still waiting on GStreamer ends with the process; nothing of it is needed.
  worker.detach();
  std::fflush(stderr);
  return status;
}

}  // namespace velmor
