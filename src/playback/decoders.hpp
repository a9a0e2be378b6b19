// The program's decoder processes (velmor-decoder, decoder_main.cpp). A stream's bytes may come
// from anyone who shares a track with the user, and GStreamer's parsers are large: they run in a
// process of their own for each stream the pages read, inside bubblewrap where it can be had (no
// network, no home folder, nothing to write but GStreamer's plugin cache), holding no key. The
// program hands each one the plaintext it asks for and checks every block it answers. One process
// is started ahead of need, so that a track does not wait for GStreamer to load.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "playback/pcm_wire.hpp"
#include "playback/stream.hpp"

namespace velmor {

struct DecoderLaunch {
  std::filesystem::path program;       // velmor-decoder
  std::filesystem::path registry_dir;  // GStreamer's plugin cache, the one place it may write
  bool sandbox = true;                 // inside bubblewrap when it is installed
};

// velmor-decoder beside the running program, or in ../libexec/velmor for an installed one.
std::filesystem::path decoder_beside_program();

// The command line that starts a decoder: bubblewrap's, or the decoder's alone.
std::vector<std::string> decoder_command(const DecoderLaunch& launch, bool sandboxed,
                                         const std::filesystem::path& bubblewrap = "/usr/bin/bwrap");

class DecoderProcess {
 public:
  static std::expected<std::unique_ptr<DecoderProcess>, std::string> start(const DecoderLaunch& launch, bool sandboxed);
  ~DecoderProcess();  // ends the process and reaps it
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;

  // Waits until the process has loaded GStreamer and can take a stream.
  std::expected<void, std::string> ready();
  // The encoded block answering `request`, the process given the stream at its first read.
  std::expected<std::vector<std::uint8_t>, std::string> read(const PlaybackEntry& entry, const PcmRequest& request);

  std::uint32_t rate() const { return rate_; }

 private:
  DecoderProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  std::expected<DecoderFrame, std::string> next_message();

  pid_t pid_;
  int fd_;
  bool ready_ = false;
  bool broken_ = false;
  std::uint32_t rate_ = 0;  // 0 until the stream is opened
  std::mutex busy_;         // one read at a time
  Bytes window_;            // of a plain remote source, from window_at_
  std::uint64_t window_at_ = 0;
};

class PcmDecoders {
 public:
  // At most this many streams are decoded at once; the one read longest ago goes first.
  static constexpr std::size_t kMaxLive = 6;
  static constexpr auto kIdle = std::chrono::minutes(5);

  explicit PcmDecoders(DecoderLaunch launch);
  ~PcmDecoders();
  PcmDecoders(const PcmDecoders&) = delete;
  PcmDecoders& operator=(const PcmDecoders&) = delete;

  // A block of the stream `token` for the page's lane `request.lane`.
  std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view token, const EntryShare& entry,
                                                             const PcmRequest& request);
  // Ends every stream's decoder (a sign-out, the registry emptied).
  void clear();
  std::size_t live() const;

 private:
  struct Live {
    std::shared_ptr<DecoderProcess> process;
    EntryShare entry;
    std::chrono::steady_clock::time_point used;
  };
  std::expected<std::unique_ptr<DecoderProcess>, std::string> take_spare();
  void start_spare();

  DecoderLaunch launch_;
  mutable std::mutex mutex_;
  std::map<std::string, Live> live_;
  std::unique_ptr<DecoderProcess> spare_;
  bool sandbox_works_ = true;
};

}  // namespace velmor
