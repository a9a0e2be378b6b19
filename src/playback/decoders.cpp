#include "playback/decoders.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include "playback/reader.hpp"

extern char** environ;

namespace velmor {
namespace {

// A decoder that has not loaded GStreamer by then (the plugin cache rebuilt on a loaded machine
// takes a few seconds) is taken for broken.
constexpr auto kReadyDeadline = std::chrono::seconds(20);
// One block, with every byte it asks for on the way: a remote stream fetches them over the network.
constexpr int kReadDeadlineMs = 45'000;

void log_line(const std::string& text) {
  std::string line = "[playback] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string key_of(std::string_view token, std::uint32_t lane) { return std::string(token) + "#" + std::to_string(lane); }

}  // namespace

std::filesystem::path decoder_beside_program() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  std::filesystem::path dir = self.parent_path();
  for (const auto& candidate : {dir / "velmor-decoder", dir.parent_path() / "libexec" / "velmor" / "velmor-decoder"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<std::string> decoder_command(const DecoderLaunch& launch, bool sandboxed,
                                         const std::filesystem::path& bubblewrap) {
  if (!sandboxed) return {launch.program.string()};
  std::vector<std::string> args = {bubblewrap.string(), "--die-with-parent", "--new-session", "--unshare-all",
                                   "--cap-drop", "ALL", "--ro-bind", "/usr", "/usr"};
  // The system's own folders; on a merged /usr most of them are links into it.
  for (const char* folder : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(folder, error);
    if (error || !std::filesystem::exists(status)) continue;
    if (std::filesystem::is_symlink(status)) {
      args.insert(args.end(), {"--symlink", std::filesystem::read_symlink(folder, error).string(), folder});
    } else {
      args.insert(args.end(), {"--ro-bind", folder, folder});
    }
  }
  // What the dynamic linker reads; some libraries (the BLAS libav loads) are found through the
  // alternatives' links.
  for (const char* file : {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives"}) {
    args.insert(args.end(), {"--ro-bind-try", file, file});
  }
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  args.insert(args.end(), {"--bind", launch.registry_dir.string(), launch.registry_dir.string()});
  // A decoder built outside /usr (a build folder) is shown alone, read-only.
  if (!launch.program.string().starts_with("/usr/")) {
    args.insert(args.end(), {"--ro-bind", launch.program.string(), launch.program.string()});
  }
  args.insert(args.end(), {"--chdir", "/", launch.program.string()});
  return args;
}

std::expected<std::unique_ptr<DecoderProcess>, std::string> DecoderProcess::start(const DecoderLaunch& launch,
                                                                                  bool sandboxed) {
  if (launch.program.empty()) return std::unexpected(std::string("the decoder is not installed"));
  std::error_code error;
  std::filesystem::create_directories(launch.registry_dir, error);
  if (error) return std::unexpected("the decoder's cache folder cannot be made: " + error.message());
  ::chmod(launch.registry_dir.c_str(), 0700);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(std::string("no socket for the decoder: ") + std::strerror(errno));
  // A decoder that stops answering mid-message fails its read instead of holding a server thread.
  timeval limit{.tv_sec = kReadDeadlineMs / 1000, .tv_usec = 0};
  ::setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  std::vector<std::string> command = decoder_command(launch, sandboxed);
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Only what GStreamer needs: its plugin cache. Nothing of the user's session goes along.
  // Named for the sandbox's layout: a plugin that failed to load inside another layout stays
  // marked as failed in its cache.
  std::string registry = "GST_REGISTRY=" + (launch.registry_dir / "registry-1.bin").string();
  std::vector<std::string> env_text = {registry, "LANG=C.UTF-8", "HOME=/nonexistent"};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    return std::unexpected(std::string("the decoder did not start: ") + std::strerror(rc));
  }
  return std::unique_ptr<DecoderProcess>(new DecoderProcess(pid, pair[0]));
}

DecoderProcess::~DecoderProcess() {
  ::close(fd_);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::expected<DecoderFrame, std::string> DecoderProcess::next_message() {
  pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
  int n;
  while ((n = ::poll(&p, 1, kReadDeadlineMs)) < 0 && errno == EINTR) {
  }
  if (n == 0) return std::unexpected(std::string("the decoder did not answer in time"));
  return read_decoder_message(fd_);
}

std::expected<void, std::string> DecoderProcess::ready() {
  if (ready_) return {};
  pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
  auto ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kReadyDeadline).count());
  int n;
  while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  if (n == 0) return std::unexpected(std::string("the decoder did not start in time"));
  auto message = read_decoder_message(fd_);
  if (!message) return std::unexpected(message.error());
  if (message->kind != DecoderMessage::ready) return std::unexpected(std::string("the decoder did not start"));
  ready_ = true;
  return {};
}

// A plain file of the backend is fetched a window at a time: the decoder asks in pieces of a few
// KiB, each of which would otherwise be a request of its own.
namespace {
constexpr std::uint64_t kRemoteWindow = 512u << 10;

std::expected<Bytes, PlaybackError> read_for_decoder(const PlaybackEntry& entry, std::uint64_t offset, std::uint64_t length,
                                                     Bytes& window_, std::uint64_t& window_at_) {
  if (entry.encryption || !std::holds_alternative<RemoteSource>(entry.source)) return read_plain_range(entry, offset, length);
  auto within = [&] { return offset >= window_at_ && offset + length <= window_at_ + window_.size(); };
  if (!within()) {
    std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(length, kRemoteWindow), entry.size - offset);
    auto fetched = read_plain_range(entry, offset, want);
    if (!fetched) return std::unexpected(fetched.error());
    window_ = std::move(*fetched);
    window_at_ = offset;
    // A source shorter than its size: what there is.
    length = std::min<std::uint64_t>(length, window_.size());
  }
  auto begin = window_.begin() + static_cast<std::ptrdiff_t>(offset - window_at_);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
}
}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> DecoderProcess::read(const PlaybackEntry& entry,
                                                                          const PcmRequest& request) {
  std::lock_guard lock(busy_);
  if (broken_) return std::unexpected(std::string("the decoder failed before"));
  auto fail = [&](std::string text) -> std::unexpected<std::string> {
    broken_ = true;
    return std::unexpected(std::move(text));
  };
  if (auto started = ready(); !started) return fail(started.error());
  if (rate_ == 0) {
    WireWriter open;
    open.u64(entry.size).u32(request.rate);
    if (auto sent = write_decoder_message(fd_, DecoderMessage::open, open.bytes()); !sent) return fail(sent.error());
    rate_ = request.rate;
  }
  if (request.rate != rate_) return std::unexpected(std::string("the decoder runs at another rate"));
  WireWriter read;
  read.u64(request.from).u32(request.frames).f64(request.tempo);
  if (auto sent = write_decoder_message(fd_, DecoderMessage::read, read.bytes()); !sent) return fail(sent.error());
  for (;;) {
    auto message = next_message();
    if (!message) return fail(message.error());
    WireReader r(message->payload);
    switch (message->kind) {
      case DecoderMessage::need: {
        auto offset = r.u64();
        auto length = r.u32();
        if (!offset || !length || *length > kMaxNeedLength) return fail("the decoder asked for too much");
        WireWriter answer;
        if (*offset >= entry.size) {
          answer.u8(1);
        } else {
          auto bytes = read_for_decoder(entry, *offset, std::min<std::uint64_t>(*length, entry.size - *offset), window_, window_at_);
          if (bytes) answer.u8(1).raw(*bytes);
          else {
            std::string text = playback_error_text(bytes.error());
            answer.u8(0).raw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
          }
        }
        if (auto sent = write_decoder_message(fd_, DecoderMessage::bytes, answer.bytes()); !sent) return fail(sent.error());
        break;
      }
      case DecoderMessage::block: {
        // What a decoder answers goes to the page only once it is a well-formed block of the
        // frames asked for.
        auto block = decode_pcm_block(message->payload);
        if (!block) return fail("the decoder's block is malformed: " + block.error());
        if (block->from != request.from || block->frames() > request.frames || block->rate != request.rate)
          return fail("the decoder's block is not the one asked for");
        return std::move(message->payload);
      }
      case DecoderMessage::failed:
        // The stream cannot be decoded; the process may still be sound, but a new read of the
        // same bytes would fail again.
        return fail(std::string(message->payload.begin(), message->payload.end()));
      default:
        return fail("the decoder sent an unexpected message");
    }
  }
}

PcmDecoders::PcmDecoders(DecoderLaunch launch) : launch_(std::move(launch)) {
  std::lock_guard lock(mutex_);
  start_spare();
}

PcmDecoders::~PcmDecoders() = default;

void PcmDecoders::start_spare() {
  bool sandboxed = launch_.sandbox && sandbox_works_ && ::access("/usr/bin/bwrap", X_OK) == 0;
  auto started = DecoderProcess::start(launch_, sandboxed);
  if (started) spare_ = std::move(*started);
  else log_line(started.error());
}

// Under the lock. A spare that fails to get ready inside bubblewrap is tried once without it: a
// system whose user namespaces are closed still plays, its decoder closed off by its own filter.
std::expected<std::unique_ptr<DecoderProcess>, std::string> PcmDecoders::take_spare() {
  if (!spare_) start_spare();
  if (!spare_) return std::unexpected(std::string("no decoder could be started"));
  std::unique_ptr<DecoderProcess> taken = std::move(spare_);
  auto ready = taken->ready();
  if (!ready && launch_.sandbox && sandbox_works_) {
    log_line("the decoder did not start inside bubblewrap (" + ready.error() + "); it runs without it");
    sandbox_works_ = false;
    auto plain = DecoderProcess::start(launch_, false);
    if (!plain) return std::unexpected(plain.error());
    taken = std::move(*plain);
    ready = taken->ready();
  }
  if (!ready) return std::unexpected(ready.error());
  start_spare();
  return taken;
}

std::expected<std::vector<std::uint8_t>, std::string> PcmDecoders::read(std::string_view token, const EntryShare& entry,
                                                                       const PcmRequest& request) {
  std::shared_ptr<DecoderProcess> process;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    for (auto it = live_.begin(); it != live_.end();) {
      it = now - it->second.used > kIdle ? live_.erase(it) : std::next(it);
    }
    std::string key = key_of(token, request.lane);
    auto found = live_.find(key);
    // A lane that moves to another rate (a new output device) starts over.
    if (found != live_.end() && (found->second.entry != entry || (found->second.process->rate() != 0 &&
                                                                    found->second.process->rate() != request.rate))) {
      live_.erase(found);
      found = live_.end();
    }
    if (found == live_.end()) {
      while (live_.size() >= kMaxLive) {
        auto oldest = live_.begin();
        for (auto it = live_.begin(); it != live_.end(); ++it) {
          if (it->second.used < oldest->second.used) oldest = it;
        }
        live_.erase(oldest);
      }
      auto taken = take_spare();
      if (!taken) return std::unexpected(taken.error());
      found = live_.emplace(key, Live{std::shared_ptr<DecoderProcess>(std::move(*taken)), entry, now}).first;
    }
    found->second.used = now;
    process = found->second.process;
  }
  auto block = process->read(*entry, request);
  if (!block) {
    // The next read of this lane starts a fresh decoder.
    std::lock_guard lock(mutex_);
    auto found = live_.find(key_of(token, request.lane));
    if (found != live_.end() && found->second.process == process) live_.erase(found);
  }
  return block;
}

void PcmDecoders::clear() {
  std::map<std::string, Live> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(live_);
  }
}

std::size_t PcmDecoders::live() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

}  // namespace velmor
