// The loopback playback server against nginx serving the same audio as a plain file, both on
// 127.0.0.1 and read by the same client in the same run: sequential throughput of a 200 MiB
// encrypted stream, time to first byte of cold and warm seeks, and peak memory with 20 streams
// read at once.
//
//   playback_bench                 runs the benchmarks
//   playback_bench --serve         serves both and prints their URLs (for bench/loopback_load.sh)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "playback/encrypted_source.hpp"
#include "e2ee/track_file.hpp"
#include "playback/loopback.hpp"
#include "common/random.hpp"

extern char** environ;

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTrackBytes = 200ull * 1024 * 1024;
constexpr int kSeekSamples = 200;
constexpr int kConcurrentStreams = 20;

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The one client used against both servers.
struct Fetch {
  std::uint64_t body_bytes = 0;
  double first_byte_us = 0;
  bool ok = false;
};

// GET `target` with an optional range; reads the whole body, or only up to its first byte.
Fetch get(std::uint16_t port, const std::string& target, const std::string& range, bool first_byte_only) {
  Fetch result;
  int fd = connect_to(port);
  if (fd < 0) return result;
  auto start = Clock::now();
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!range.empty()) request += "Range: " + range + "\r\n";
  request += "Connection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);

  static thread_local std::vector<char> buffer(256 * 1024);
  std::string head;
  std::uint64_t length = 0, got = 0;
  bool in_body = false;
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    std::size_t used = 0;
    if (!in_body) {
      head.append(buffer.data(), static_cast<std::size_t>(n));
      auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      auto cl = head.find("Content-Length: ");
      if (cl != std::string::npos) length = std::stoull(head.substr(cl + 16));
      used = static_cast<std::size_t>(n) - (head.size() - end - 4);
      in_body = true;
    }
    std::uint64_t fresh = static_cast<std::uint64_t>(n) - used;
    if (fresh > 0 && got == 0)
      result.first_byte_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    got += fresh;
    if (first_byte_only && got > 0) break;
    if (got >= length) break;
  }
  ::close(fd);
  result.body_bytes = got;
  result.ok = in_body && (first_byte_only ? got > 0 : got == length);
  return result;
}

class Fixture {
 public:
  static Fixture& get() {
    static Fixture f;
    return f;
  }

  std::uint16_t nginx_port() const { return nginx_port_; }
  std::uint16_t velmor_port() const { return server_->port; }
  const std::string& nginx_target() const { return nginx_target_; }

  // A fresh stream over the encrypted file, with an empty cache.
  std::string open_stream() {
    auto entry = open_encrypted_source(LocalSource{encrypted_}, file_.file_key, track_, file_.file_id, std::nullopt,
                                       std::nullopt, "audio/wav");
    if (!entry) {
      std::fprintf(stderr, "cannot open the stream: %s\n", playback_error_text(entry.error()).c_str());
      std::exit(1);
    }
    std::string token = playback_token();
    server_->registry->insert(token, *entry, uptime_now());
    return "/s/" + token;
  }

  // A stream over the plaintext file itself, as an offline plain track.
  std::string open_plain_stream() {
    auto entry = std::make_shared<PlaybackEntry>();
    entry->source = LocalSource{dir_ / "track.wav"};
    entry->size = kTrackBytes;
    entry->mime = "audio/wav";
    entry->created = uptime_now();  // a stream's age counts from its creation, not from boot
    std::string token = playback_token();
    server_->registry->insert(token, entry, uptime_now());
    return "/s/" + token;
  }

  void clear_streams() { server_->registry->clear(); }

  // Waits until our server has closed every connection, so that what it still does for a client
  // that went away (noticing the reset, dropping its answer) does not fall into the next request.
  void settle() const {
    auto& server = *static_cast<const HttpServer*>(server_->server.get());
    for (auto until = Clock::now() + std::chrono::milliseconds(50); server.connections() > 0 && Clock::now() < until;)
      std::this_thread::yield();
  }

  pid_t nginx_pid() const { return nginx_; }

  EntryShare registry_entry(const std::string& target) { return server_->registry->find(target.substr(3)); }

  ~Fixture() {
    if (nginx_ > 0) {
      ::kill(nginx_, SIGTERM);
      ::waitpid(nginx_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  Fixture() {
    dir_ = fs::temp_directory_path() / ("velmor-playback-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "tmp");
    fs::path plain = dir_ / "track.wav";
    {
      std::ofstream out(plain, std::ios::binary);
      std::vector<std::uint8_t> block(1 << 20);
      for (std::uint64_t done = 0; done < kTrackBytes; done += block.size()) {
        fill_random(block);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
      }
    }
    encrypted_ = dir_ / "track.velm";
    auto written = encrypt_track_file(plain, encrypted_, track_);
    if (!written) {
      std::fprintf(stderr, "cannot encrypt: %s\n", e2ee_error_message(written.error()).c_str());
      std::exit(1);
    }
    file_ = std::move(*written);
    nginx_target_ = "/track.wav";
    start_nginx();
    auto started = start_playback_server("app://localhost");
    if (!started) {
      std::fprintf(stderr, "cannot start the playback server: %s\n", started.error().c_str());
      std::exit(1);
    }
    server_ = *started;
  }

  void start_nginx() {
    nginx_port_ = free_port();
    std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off; master_process off; worker_processes 1;\n"
        << "pid " << d << "/nginx.pid; error_log " << d << "/nginx-error.log;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n  access_log off; sendfile on; tcp_nopush on; keepalive_timeout 65;\n"
        << "  client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp;\n"
        << "  fastcgi_temp_path " << d << "/tmp; uwsgi_temp_path " << d << "/tmp; scgi_temp_path " << d << "/tmp;\n"
        << "  types { audio/wav wav; }\n"
        << "  server { listen 127.0.0.1:" << nginx_port_ << "; root " << d << "; }\n}\n";
    std::string conf = (dir_ / "nginx.conf").string(), err = (dir_ / "nginx-error.log").string();
    std::vector<std::string> args = {"nginx", "-p", d, "-e", err, "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* binary = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    if (posix_spawnp(&nginx_, binary, nullptr, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start nginx (install the nginx package)\n");
      std::exit(1);
    }
    for (int i = 0; i < 200; ++i) {
      int fd = connect_to(nginx_port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "nginx did not start; see %s\n", err.c_str());
    std::exit(1);
  }

  fs::path dir_;
  fs::path encrypted_;
  Uuid track_ = Uuid::random();
  EncryptedTrackFile file_;
  pid_t nginx_ = -1;
  std::uint16_t nginx_port_ = 0;
  std::string nginx_target_;
  std::shared_ptr<PlaybackServer> server_;
};

enum class Served { nginx_plain, velmor_plain, velmor_encrypted };

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void sequential(benchmark::State& state, Served served) {
  Fixture& f = Fixture::get();
  bool ours = served != Served::nginx_plain;
  std::string target = served == Served::nginx_plain    ? f.nginx_target()
                       : served == Served::velmor_plain ? f.open_plain_stream()
                                                        : f.open_stream();
  std::uint16_t port = ours ? f.velmor_port() : f.nginx_port();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    Fetch r = get(port, target, "", false);
    if (!r.ok) state.SkipWithError("incomplete answer");
    bytes += r.body_bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Whole reads of nginx's plaintext, our encrypted stream and our plain stream, request by request
// in a rotating order, so that load on the machine moves all three alike; the ratios are of the
// median times, with their range over rounds of three requests.
void sequential_side_by_side(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const int rounds = static_cast<int>(state.range(0));
  const std::string targets[3] = {f.nginx_target(), f.open_stream(), f.open_plain_stream()};
  const std::uint16_t ports[3] = {f.nginx_port(), f.velmor_port(), f.velmor_port()};
  std::vector<double> seconds[3], ratio[2];
  double load_before[3] = {}, load_after[3] = {};
  ::getloadavg(load_before, 3);
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      double took[3] = {};
      for (int i = 0; i < 3; ++i) {
        int side = (round + i) % 3;
        auto start = Clock::now();
        Fetch r = get(ports[side], targets[side], "", false);
        took[side] = std::chrono::duration<double>(Clock::now() - start).count();
        if (!r.ok) state.SkipWithError("incomplete answer");
        f.settle();
      }
      for (int side : {0, 1, 2}) seconds[side].push_back(took[side]);
      for (int side : {1, 2}) ratio[side - 1].push_back(took[0] / took[side]);
    }
  }
  ::getloadavg(load_after, 3);
  const double gb = static_cast<double>(kTrackBytes) / 1e9;
  state.counters["nginx_GBps"] = gb / median(seconds[0]);
  state.counters["encrypted_GBps"] = gb / median(seconds[1]);
  state.counters["plain_GBps"] = gb / median(seconds[2]);
  state.counters["encrypted_ratio"] = median(seconds[0]) / median(seconds[1]);
  state.counters["plain_ratio"] = median(seconds[0]) / median(seconds[2]);
  auto [low, high] = std::minmax_element(ratio[0].begin(), ratio[0].end());
  state.counters["encrypted_ratio_min"] = *low;
  state.counters["encrypted_ratio_max"] = *high;
  state.counters["load_before"] = load_before[0];
  state.counters["load_after"] = load_after[0];
}

// The range reader alone, in the server's block size: what decryption leaves for the socket.
void reader_only(benchmark::State& state) {
  Fixture& f = Fixture::get();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    EntryShare entry = f.registry_entry(f.open_stream());
    for (std::uint64_t at = 0; at < entry->size; at += kPlaybackBlock) {
      auto block = read_plain_range(*entry, at, kPlaybackBlock);
      if (!block) state.SkipWithError("read failed");
      bytes += block->size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Puts the calling thread on `client` and every other thread of this process (our server's) and
// nginx on `servers`, so both servers get the same core and the client one of its own, whatever the
// scheduler would have picked; gives the old placement back when it goes.
class Pinned {
 public:
  Pinned(pid_t nginx, int client, int servers) : nginx_(nginx) {
    ::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(servers, &one);
    const pid_t self = static_cast<pid_t>(::gettid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
      if (tid != self) ::sched_setaffinity(tid, sizeof one, &one);
    }
    ::sched_setaffinity(nginx_, sizeof one, &one);
    CPU_ZERO(&one);
    CPU_SET(client, &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~Pinned() {
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
      ::sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof before_, &before_);
    ::sched_setaffinity(nginx_, sizeof before_, &before_);
  }
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;

 private:
  pid_t nginx_;
  cpu_set_t before_;
};

// Seeks spread over the track, ours and nginx's side by side: for each offset both servers get a
// cold seek (for ours, a chunk this stream has not read) and then the same seek again (warm: the
// chunk is in the stream's cache), the server going first alternating from one offset to the next.
// Both see the same machine from one request to the next, so a change of load or clock moves both;
// a request starts only once our server has let go of the one before. Each round takes a fresh
// stream; the ratios are of the medians of all rounds' samples.
void seeks_side_by_side(benchmark::State& state) {
  Fixture& f = Fixture::get();
  const int rounds = static_cast<int>(state.range(0));
  std::vector<double> cold[2], warm[2];  // [0] nginx, [1] ours
  std::vector<double> cold_ratio, warm_ratio;
  double load_before[3] = {}, load_after[3] = {};
  ::getloadavg(load_before, 3);
  // The last two CPUs this process may use, or none: pinning with one CPU would put the client on
  // the servers' core.
  std::vector<int> cpus;
  {
    cpu_set_t allowed;
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  const bool pin = state.range(1) != 0 && cpus.size() >= 2;
  std::optional<Pinned> pinned;
  if (pin) pinned.emplace(f.nginx_pid(), cpus[cpus.size() - 2], cpus.back());
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const std::string targets[2] = {f.nginx_target(), f.open_stream()};
      const std::uint16_t ports[2] = {f.nginx_port(), f.velmor_port()};
      std::vector<double> round_cold[2], round_warm[2];
      for (int i = 0; i < kSeekSamples; ++i) {
        // A different spot of each chunk in each round; every seek lands on a chunk of its own.
        std::uint64_t offset = static_cast<std::uint64_t>(i) * 16 * 65536 + 1234 + static_cast<std::uint64_t>(round) * 4099;
        std::string range = "bytes=" + std::to_string(offset) + "-";
        int first = i % 2;
        for (bool is_warm : {false, true})
          for (int side : {first, 1 - first}) {
            Fetch r = get(ports[side], targets[side], range, true);
            f.settle();
            if (!r.ok) state.SkipWithError("seek failed");
            (is_warm ? round_warm : round_cold)[side].push_back(r.first_byte_us);
          }
      }
      cold_ratio.push_back(median(round_cold[1]) / median(round_cold[0]));
      warm_ratio.push_back(median(round_warm[1]) / median(round_warm[0]));
      for (int side : {0, 1}) {
        cold[side].insert(cold[side].end(), round_cold[side].begin(), round_cold[side].end());
        warm[side].insert(warm[side].end(), round_warm[side].begin(), round_warm[side].end());
      }
      f.clear_streams();
    }
  }
  ::getloadavg(load_after, 3);
  pinned.reset();
  state.counters["pinned"] = pin ? 1 : 0;
  state.counters["nginx_cold_us"] = median(cold[0]);
  state.counters["velmor_cold_us"] = median(cold[1]);
  state.counters["cold_ratio"] = median(cold[1]) / median(cold[0]);
  state.counters["warm_ratio"] = median(warm[1]) / median(warm[0]);
  state.counters["nginx_warm_us"] = median(warm[0]);
  state.counters["velmor_warm_us"] = median(warm[1]);
  auto [cold_low, cold_high] = std::minmax_element(cold_ratio.begin(), cold_ratio.end());
  auto [warm_low, warm_high] = std::minmax_element(warm_ratio.begin(), warm_ratio.end());
  state.counters["cold_ratio_rounds_min"] = *cold_low;
  state.counters["cold_ratio_rounds_max"] = *cold_high;
  state.counters["warm_ratio_rounds_min"] = *warm_low;
  state.counters["warm_ratio_rounds_max"] = *warm_high;
  state.counters["cpus"] = static_cast<double>(cpus.size());
  state.counters["load_before"] = load_before[0];
  state.counters["load_after"] = load_after[0];
}

// What a cold seek costs our server before its first byte, apart from the connection: the first
// block (the rest of the chunk holding the start) read and decrypted on a fresh stream, and the
// decryption of one chunk alone, at the same offsets as the seeks above.
void cold_first_block(benchmark::State& state) {
  Fixture& f = Fixture::get();
  std::vector<double> block_us, open_us;
  for (auto _ : state) {
    EntryShare entry = f.registry_entry(f.open_stream());
    const TrackLayout& layout = entry->encryption->header.layout;
    ChunkCipher cipher(entry->encryption->file_key.span(), entry->encryption->header, entry->encryption->track_id);
    for (int i = 0; i < kSeekSamples; ++i) {
      std::uint64_t offset = static_cast<std::uint64_t>(i) * 16 * 65536 + 1234;
      auto start = Clock::now();
      auto first = read_plain_slices(*entry, offset, kFirstBlock - offset % kFirstBlock);
      block_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!first) state.SkipWithError("read failed");
      std::uint64_t k = offset / layout.chunk_size + 1;
      auto sealed = fetch_cipher_range(entry->source, layout.chunk_offset(k), layout.chunk_plain_size(k) + kChunkTagSize);
      if (!sealed) state.SkipWithError("read failed");
      Bytes plain(layout.chunk_plain_size(k));
      start = Clock::now();
      if (!cipher.open(k, *sealed, plain.data())) state.SkipWithError("open failed");
      open_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    f.clear_streams();
  }
  state.counters["first_block_us"] = median(block_us);
  state.counters["chunk_open_us"] = median(open_us);
}

std::uint64_t memory_kib_of(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
  return 0;
}

// Twenty streams, each with its own cache, read whole at the same time from a server in a process
// of its own (this program with --serve-streams), so that only the server's memory is counted.
void concurrent_memory(benchmark::State& state) {
  for (auto _ : state) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--serve-streams";
    char* argv[] = {self.data(), flag.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);

    // The child prints its port and one target per line, then "ready".
    std::string out;
    char c;
    while (out.find("ready\n") == std::string::npos && ::read(from_child[0], &c, 1) == 1) out += c;
    std::uint16_t port = 0;
    std::vector<std::string> targets;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
      if (word == "port") lines >> port;
      else if (word.starts_with("/s/")) targets.push_back(word);
    }
    std::uint64_t before = memory_kib_of(child, "VmRSS:");
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (const auto& t : targets)
      readers.emplace_back([&, t] {
        if (!get(port, t, "", false).ok) ++failures;
      });
    for (auto& r : readers) r.join();
    std::uint64_t peak = memory_kib_of(child, "VmHWM:");
    ::close(to_child[1]);  // the child ends when its input closes
    ::waitpid(child, nullptr, 0);
    ::close(from_child[0]);
    if (failures || targets.size() != kConcurrentStreams) state.SkipWithError("a stream failed");
    state.counters["server_rss_before_mib"] = static_cast<double>(before) / 1024;
    state.counters["server_peak_rss_mib"] = static_cast<double>(peak) / 1024;
    // The caches' shared budget, the blocks read ahead for all answers together, each answer's
    // blocks being sent (this call's and the last, each a block and what went along with it), and
    // 32 MiB for the program itself.
    state.counters["bound_mib"] =
        static_cast<double>(ChunkBudget::kMaxBytes + kMaxBlocksAhead * kPlaybackBlock +
                            kConcurrentStreams * 2 * (kPlaybackBlock + PlaybackBody::kGather)) /
            (1 << 20) +
        32;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kConcurrentStreams *
                          static_cast<std::int64_t>(kTrackBytes));
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// 200 connections at once, each asking for a whole stream and reading it slowly: the threads the
// process runs while the server holds them all.
void threads_at_200_connections(benchmark::State& state) {
  Fixture& f = Fixture::get();
  std::string target = f.open_stream();
  for (auto _ : state) {
    std::size_t before = thread_count();
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) {
      int fd = connect_to(f.velmor_port());
      if (fd < 0) continue;
      std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(f.velmor_port()) + "\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char buffer[4096];
    for (int round = 0; round < 3; ++round)
      for (int fd : fds) (void)::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::size_t during = thread_count();
    for (int fd : fds) ::close(fd);
    state.counters["threads_before"] = static_cast<double>(before);
    state.counters["threads_at_200"] = static_cast<double>(during);
  }
}

// What refusing other users' connections costs: the look-up of each new connection's owner alone,
// and a short range read over a fresh connection (as a player's seek) from two servers side by
// side, one checking the owner and one not, alternating so that both see the same machine.
void peer_check(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("velmor-peer-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::uint8_t> block(1 << 20);
  fill_random(block);
  std::ofstream(dir / "plain.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  std::shared_ptr<PlaybackServer> servers[2];  // [0] without the check, [1] with it
  std::string targets[2];
  for (int side : {0, 1}) {
    auto started = start_playback_server("app://localhost", ServerOptions{.same_user_only = side == 1});
    if (!started) {
      state.SkipWithError("the server did not start");
      return;
    }
    servers[side] = *started;
    auto entry = std::make_shared<PlaybackEntry>();
    entry->source = LocalSource{dir / "plain.wav"};
    entry->size = block.size();
    entry->mime = "audio/wav";
    entry->created = uptime_now();
    std::string token = playback_token();
    servers[side]->registry->insert(token, entry, uptime_now());
    targets[side] = "/s/" + token;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = free_port();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 16);

  std::vector<double> lookup_us, setup_us, request_us[2];
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      auto start = Clock::now();
      int client = connect_to(port);
      int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      auto connected = Clock::now();
      bool told = loopback_peer_owner(accepted) == ::geteuid();
      auto looked = Clock::now();
      ::close(accepted);
      ::close(client);
      if (!told) state.SkipWithError("the owner was not told");
      setup_us.push_back(std::chrono::duration<double, std::micro>(connected - start).count());
      lookup_us.push_back(std::chrono::duration<double, std::micro>(looked - connected).count());
    }
    for (int i = 0; i < 4000; ++i)
      for (int side : {i % 2, 1 - i % 2}) {
        auto start = Clock::now();
        Fetch r = get(servers[side]->port, targets[side], "bytes=4096-8191", false);
        if (!r.ok) state.SkipWithError("a read failed");
        request_us[side].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
  }
  ::close(listener);
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["lookup_us"] = median(lookup_us);
  state.counters["connect_accept_us"] = median(setup_us);
  state.counters["read_unchecked_us"] = median(request_us[0]);
  state.counters["read_checked_us"] = median(request_us[1]);
  state.counters["read_ratio"] = median(request_us[1]) / median(request_us[0]);
}

BENCHMARK_CAPTURE(sequential, nginx_plain, Served::nginx_plain)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK_CAPTURE(sequential, velmor_encrypted, Served::velmor_encrypted)
    ->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK_CAPTURE(sequential, velmor_plain, Served::velmor_plain)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(sequential_side_by_side)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(reader_only)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
// Pinned (both servers on one core, the client on another) and as the scheduler places them.
BENCHMARK(seeks_side_by_side)->Args({5, 1})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(seeks_side_by_side)->Args({5, 0})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(cold_first_block)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(threads_at_200_connections)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(concurrent_memory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(peer_check)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The server side of concurrent_memory: twenty streams over one encrypted file.
int serve_streams() {
  Fixture& f = Fixture::get();
  std::printf("port %u\n", f.velmor_port());
  for (int i = 0; i < kConcurrentStreams; ++i) std::printf("%s\n", f.open_stream().c_str());
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

int serve() {
  Fixture& f = Fixture::get();
  std::printf("nginx http://127.0.0.1:%u%s\n", f.nginx_port(), f.nginx_target().c_str());
  std::printf("velmor http://127.0.0.1:%u%s\n", f.velmor_port(), f.open_stream().c_str());
  std::fflush(stdout);
  // Serves until standard input closes.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve") return velmor::serve();
  if (argc > 1 && std::string(argv[1]) == "--serve-streams") return velmor::serve_streams();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
