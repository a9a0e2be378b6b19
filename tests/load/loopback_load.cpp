// Load on the loopback playback server: well-behaved clients read random ranges of 20 streams
// (half encrypted track files, half plain files) over kept-alive connections, while idle
// connections sit open without a byte and slow clients send their request head one byte a second.
// Passes when every well-behaved answer is right, the server closes every idle and slow connection
// within its head deadline, and its threads and memory stay bounded.
//   velmor_loopback_load [--seconds N] [--clients N] [--idle N] [--slow N] [--junit FILE]
// The server runs in this process; the clients run in a child, so the figures are the server's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2ee/track_file.hpp"
#include "playback/encrypted_source.hpp"
#include "playback/loopback.hpp"
#include "playback/reader.hpp"

namespace fs = std::filesystem;
using namespace velmor;
using Clock = std::chrono::steady_clock;

namespace {

// Streams with an even number are encrypted track files and the odd ones are plain files.
// `make_streams` must return exactly this many targets, because clients pick a target by `random()
// % kStreams` without another bounds check.
constexpr int kStreams = 20;
// 4 MiB, that is 4194304 bytes, the same for every stream, so clients can work out the expected
// "Content-Range" total without asking the server.
constexpr std::uint64_t kStreamBytes = 4u << 20;
// The program's own deadline for a connection's first request: idle and slow connections must be
// gone soon after it.
const std::chrono::milliseconds kHeadDeadline = ServerOptions{}.first_head_deadline;

// The content of a stream as a pure function of its number and an offset, so the child can check
// any range without reading the files. The 7 per stream keeps two streams different at every
// offset, since 19 * 7 = 133 stays below 256. `offset * 31` alone would repeat every 256 bytes;
// the last term adds one per 4 KiB, so stream 0 has 0 at offset 0 but 1 at offset 4096, and data
// shifted by one such block is noticed.
std::uint8_t byte_at(int stream, std::uint64_t offset) {
  return static_cast<std::uint8_t>(offset * 31 + static_cast<std::uint64_t>(stream) * 7 + (offset >> 12));
}

// Counts are connections, and each well-behaved client also costs one thread in the child.
// `seconds` bounds only the well-behaved clients; held connections may be watched for longer.
struct Options {
  int seconds = 30;
  int clients = 200;
  int idle = 500;
  int slow = 20;
  std::string junit;
};

// Returns a blocking socket that the caller must close, or -1 with nothing left open.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Without this the kernel may hold back small writes, and a slow client's single bytes would no
  // longer leave at their one-second pace.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that stops answering makes `recv` fail after 20 seconds, which counts as a failed
  // answer instead of hanging the client thread and the whole run.
  timeval limit{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// `send` may take only part of the data, so the rest is offered again until nothing is left. False
// means the connection can no longer be used, and part of the request may already have gone out.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Shared by all client threads. The counters are atomic and `first_failure` is written under the
// mutex; `run_clients` reads the text without the lock, which holds only because it has joined
// every client first.
struct ClientTally {
  std::atomic<std::uint64_t> answers{0}, failures{0}, bytes{0};
  std::mutex mutex;
  std::string first_failure;
  void fail(std::string why) {
    // The increment yields the previous count, so exactly one thread sees 0 and stores its text;
    // later failures are only counted.
    if (failures++ == 0) {
      std::lock_guard lock(mutex);
      first_failure = std::move(why);
    }
  }
};

// One kept-alive connection asking for random ranges until `end`, checking each answer whole.
void well_behaved(std::uint16_t port, const std::vector<std::string>& targets, Clock::time_point end,
                  unsigned seed, ClientTally& tally) {
  // `run_clients` seeds client i with 1000 + i, so each client asks for its own sequence of ranges
  // and asks for the same one again in another run.
  std::mt19937_64 random(seed);
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<char> buffer(1 << 16);
  int fd = -1;
  std::string pending;  // bytes read past the previous answer (none: answers carry their length)
  // The time is checked only between requests: an answer under way at `end` is still read and
  // checked whole, so a client can run a little past it.
  while (Clock::now() < end) {
    if (fd < 0) {
      // Connections are opened here only, both at the start and after `broken` has set `fd` to -1.
      // Bytes left from the old connection mean nothing on the new one, so they are dropped.
      fd = connect_to(port);
      pending.clear();
      if (fd < 0) {
        tally.fail("could not connect");
        // The pause keeps a refused client from spinning, and from counting failures as fast as it
        // can loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
    }
    int stream = static_cast<int>(random() % kStreams);
    std::uint64_t start = random() % kStreamBytes;
    std::uint64_t length = 1 + random() % (256 * 1024);
    // About one request in twenty leaves out the last position ("bytes=N-"), which asks for
    // everything up to the stream's end.
    bool open_ended = random() % 20 == 0;
    // Positions in a Range header are inclusive and the end is clamped to the stream. With start
    // 4194300 and length 100, `last` is 4194303 and the answer must hold 4 bytes.
    std::uint64_t last = open_ended ? kStreamBytes - 1 : std::min(kStreamBytes - 1, start + length - 1);
    std::string request = "GET " + targets[static_cast<std::size_t>(stream)] + " HTTP/1.1\r\nHost: " + host +
                          "\r\nRange: bytes=" + std::to_string(start) + "-" +
                          (open_ended ? std::string() : std::to_string(last)) + "\r\n\r\n";
    // A failed exchange leaves an unknown part of the answer unread, so the connection is closed
    // rather than reused; otherwise those bytes would be taken for the next answer's head.
    auto broken = [&](const std::string& why) {
      tally.fail(why + " (" + request.substr(0, request.find('\r')) + ")");
      ::close(fd);
      fd = -1;
    };
    if (!send_all(fd, request)) {
      broken("the request could not be sent");
      continue;
    }
    std::string head = std::move(pending);
    pending.clear();
    std::size_t head_end;
    bool ok = true;
    // The head may arrive in several pieces, and the last piece may already hold the beginning of
    // the body, which is split off below.
    while ((head_end = head.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        ok = false;
        break;
      }
      head.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (!ok) {
      broken("the connection ended before an answer");
      continue;
    }
    std::string fields = head.substr(0, head_end + 2);  // every line with its CRLF
    std::string body = head.substr(head_end + 4);
    std::uint64_t expected = last - start + 1;
    std::string range = "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" +
                        std::to_string(kStreamBytes) + "\r\n";
    // Each searched field ends in its CRLF, so an expected length of 12 is not found in
    // "Content-Length: 123". The status must be 206, because a 200 would mean the range was
    // ignored.
    if (!fields.starts_with("HTTP/1.1 206 ") || fields.find("Content-Length: " + std::to_string(expected) + "\r\n") ==
                                                    std::string::npos ||
        fields.find(range) == std::string::npos) {
      broken("unexpected answer: " + fields.substr(0, fields.find('\r')));
      continue;
    }
    std::uint64_t got = 0;
    // Compares a piece with `byte_at` at its place in the stream, `start + got`, so pieces must be
    // passed in the order they arrive.
    auto check = [&](const char* data, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i)
        if (static_cast<std::uint8_t>(data[i]) != byte_at(stream, start + got + i)) return false;
      got += n;
      return true;
    };
    if (body.size() > expected) {
      pending = body.substr(expected);
      body.resize(expected);
    }
    ok = check(body.data(), body.size());
    while (ok && got < expected) {
      // Never asks for more than this answer still owes, so nothing of a later answer is swallowed
      // here.
      ssize_t n = ::recv(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), expected - got), 0);
      if (n <= 0) {
        ok = false;
        break;
      }
      ok = check(buffer.data(), static_cast<std::size_t>(n));
    }
    if (!ok) {
      broken(got < expected ? "the body ended early" : "wrong bytes in the body");
      continue;
    }
    // Only answers whose head and whole body matched get here; `bytes` counts body bytes without
    // heads.
    tally.answers++;
    tally.bytes += expected;
  }
  if (fd >= 0) ::close(fd);
}

// Idle and slow connections: when did the server close each, in seconds after it opened?
struct Held {
  // Closed by `hold_connections` when the server ends the connection, otherwise by `run_clients`
  // at the end.
  int fd;
  Clock::time_point opened;
  bool slow;
  // How many bytes of the request head a slow connection has sent; stays 0 for an idle one.
  std::size_t sent = 0;
  // Negative while the connection is open, which is how the other code tells open from closed.
  double closed_after = -1;
};

// Runs on its own thread and is the only user of `held` until it is joined. It returns when the
// server has closed every connection or at `give_up`, leaving the remaining ones with a negative
// `closed_after`.
void hold_connections(std::vector<Held>& held, std::uint16_t port, Clock::time_point give_up) {
  // With a five-digit port this head is 47 bytes, so at one byte a second it takes about 47
  // seconds to complete.
  const std::string head = "GET /s/slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  auto next_byte = Clock::now();
  std::size_t open = held.size();
  while (open > 0 && Clock::now() < give_up) {
    if (Clock::now() >= next_byte) {
      for (auto& h : held)
        if (h.slow && h.closed_after < 0 && h.sent < head.size()) {
          // Sent without waiting, so one connection with a full buffer cannot delay the others; a
          // byte that was not taken is tried again in the next round.
          if (::send(h.fd, head.data() + h.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) h.sent++;
        }
      // Advances from the planned time and not from now, so delays in the loop do not add up and
      // slow the pace.
      next_byte += std::chrono::seconds(1);
    }
    // Rebuilt on each pass so that closed descriptors drop out. `fds[i]` and `who[i]` belong
    // together, and the pointers stay good because `held` does not change size here.
    std::vector<pollfd> fds;
    std::vector<Held*> who;
    for (auto& h : held)
      if (h.closed_after < 0) {
        fds.push_back({.fd = h.fd, .events = POLLIN, .revents = 0});
        who.push_back(&h);
      }
    // The 100 ms limit lets the loop come back for the next byte and for `give_up` even when no
    // connection has anything to report.
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char byte;
      ssize_t n = ::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT);
      if (n > 0) continue;  // an answer (408 or the like) before the close
      // End of stream and a reset both count as the server's close.
      who[i]->closed_after = std::chrono::duration<double>(Clock::now() - who[i]->opened).count();
      ::close(fds[i].fd);
      --open;
    }
  }
}

// The child: runs every client and writes "key value" lines to `out`.
void run_clients(const Options& options, std::uint16_t port, const std::vector<std::string>& targets, FILE* out) {
  std::vector<Held> held;
  // The first `idle` connections stay silent and the rest are slow: with 500 and 20, numbers 500
  // to 519 are slow. They are opened before any client starts, so the clients compete with them
  // from the beginning.
  for (int i = 0; i < options.idle + options.slow; ++i) {
    int fd = connect_to(port);
    if (fd < 0) {
      // The parent fails the run when an "error" line is present, so a load smaller than the one
      // asked for cannot pass.
      std::fprintf(out, "error could not open held connection %d: %s\n", i, std::strerror(errno));
      continue;
    }
    held.push_back({.fd = fd, .opened = Clock::now(), .slow = i >= options.idle});
  }
  auto start = Clock::now();
  auto end = start + std::chrono::seconds(options.seconds);
  // Even with a short `--seconds` the holder watches until 5 seconds past the head deadline. That
  // is longer than the 3 seconds of grace `main` allows, so a late close is still seen and timed.
  std::thread holder([&] { hold_connections(held, port, std::max(end, start + kHeadDeadline + std::chrono::seconds(5))); });
  ClientTally tally;
  std::vector<std::thread> clients;
  for (int i = 0; i < options.clients; ++i)
    clients.emplace_back(well_behaved, port, std::cref(targets), end, 1000u + static_cast<unsigned>(i), std::ref(tally));
  for (auto& c : clients) c.join();
  // Taken before joining the holder, whose longer wait would otherwise lower the reported answer
  // rate.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  holder.join();

  std::fprintf(out, "answers %llu\nfailures %llu\nbytes %llu\nelapsed %.3f\n",
               static_cast<unsigned long long>(tally.answers.load()), static_cast<unsigned long long>(tally.failures.load()),
               static_cast<unsigned long long>(tally.bytes.load()), elapsed);
  if (!tally.first_failure.empty()) std::fprintf(out, "first_failure %s\n", tally.first_failure.c_str());
  for (bool slow : {false, true}) {
    int closed = 0, total = 0;
    double first = 1e9, lastc = 0;
    for (const auto& h : held) {
      if (h.slow != slow) continue;
      ++total;
      // Counted in the total but not as closed; `main` compares the two numbers and fails the run
      // when they differ.
      if (h.closed_after < 0) continue;
      ++closed;
      first = std::min(first, h.closed_after);
      lastc = std::max(lastc, h.closed_after);
    }
    const char* kind = slow ? "slow" : "idle";
    std::fprintf(out, "%s_total %d\n%s_closed %d\n%s_first %.2f\n%s_last %.2f\n", kind, total, kind, closed, kind,
                 closed ? first : 0.0, kind, lastc);
  }
  for (auto& h : held)
    if (h.closed_after < 0) ::close(h.fd);
  std::fflush(out);
}

// Reads the number after a field name such as "VmRSS:" (in KiB) for this process only, which
// leaves out the forked clients. Returns -1 when the field is not found.
long status_field(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name)) return std::atol(line.c_str() + std::strlen(name));
  return -1;
}

// Writes and registers the streams and returns their request paths in stream order, which
// `byte_at` relies on. An empty list means that a track could not be encrypted or opened.
std::vector<std::string> make_streams(const fs::path& dir, const std::shared_ptr<PlaybackServer>& server) {
  std::vector<std::string> targets;
  std::vector<std::uint8_t> block(kStreamBytes);
  for (int s = 0; s < kStreams; ++s) {
    for (std::uint64_t i = 0; i < kStreamBytes; ++i) block[i] = byte_at(s, i);
    fs::path plain = dir / ("stream" + std::to_string(s) + ".raw");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the encryption below reads it.
    std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(block.data()),
                                                 static_cast<std::streamsize>(block.size()));
    std::shared_ptr<PlaybackEntry> entry;
    if (s % 2 == 0) {
      Uuid track = Uuid::random();
      fs::path encrypted = dir / ("stream" + std::to_string(s) + ".velm");
      auto written = encrypt_track_file(plain, encrypted, track);
      if (!written) return {};
      // No sizes are passed as expected values, so they come from the file's own header.
      auto opened = open_encrypted_source(LocalSource{encrypted}, std::move(written->file_key), track,
                                          written->file_id, std::nullopt, std::nullopt, "audio/mpeg");
      if (!opened) return {};
      entry = *opened;
    } else {
      entry = std::make_shared<PlaybackEntry>();
      entry->source = LocalSource{plain};
      entry->size = kStreamBytes;
      entry->mime = "audio/mpeg";
      entry->created = uptime_now();  // a stream's age counts from its creation, not from boot
    }
    std::string token = playback_token();
    // The token in the path is the key under which the server finds the entry.
    server->registry->insert(token, entry, uptime_now());
    targets.push_back("/s/" + token);
  }
  return targets;
}

// An empty `path` means no report was asked for, and an empty `failure` means the run passed.
void write_junit(const std::string& path, const std::string& failure) {
  if (path.empty()) return;
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"load\" tests=\"1\" failures=\""
      << (failure.empty() ? 0 : 1) << "\">\n<testcase classname=\"load\" name=\"loopback_load\"";
  if (failure.empty()) {
    out << "/>\n";
  } else {
    std::string text;
    // The text goes into a quoted attribute, so the ampersand, the opening angle bracket and the
    // double quote must be escaped to keep the XML well formed.
    for (char c : failure) text += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : c == '"' ? std::string("&quot;") : std::string(1, c);
    out << "><failure message=\"" << text << "\"/></testcase>\n";
  }
  out << "</testsuite>\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Options come in pairs of name and value. A last name without a value and unknown names are
  // ignored, and a value that is not a number reads as 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--seconds") options.seconds = std::atoi(argv[i + 1]);
    else if (key == "--clients") options.clients = std::atoi(argv[i + 1]);
    else if (key == "--idle") options.idle = std::atoi(argv[i + 1]);
    else if (key == "--slow") options.slow = std::atoi(argv[i + 1]);
    else if (key == "--junit") options.junit = argv[i + 1];
  }
  ::signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // With the defaults, 720 client connections need a descriptor each in the child and another in
  // the server. The limit is raised before the fork so both processes get it, up to the hard
  // limit.
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);

  fs::path dir = fs::temp_directory_path() / ("velmor-load-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // One pipe takes the port and targets to the child, the other brings its report back. Each
  // process closes the ends it does not use, since a reader sees the end of the data only when
  // every write end is closed.
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 1;
  // The child is forked before the server has a thread.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    FILE* in = ::fdopen(to_child[0], "r");
    FILE* out = ::fdopen(from_child[1], "w");
    unsigned port = 0;
    std::vector<std::string> targets;
    char line[256];
    // Blocks until the parent has its server and streams ready. If the parent closes the pipe
    // without writing, the child leaves with status 2.
    if (std::fscanf(in, "%u", &port) != 1) ::_exit(2);
    while (std::fscanf(in, "%255s", line) == 1) targets.emplace_back(line);
    run_clients(options, static_cast<std::uint16_t>(port), targets, out);
    // Closing flushes the report, which `_exit` would not do.
    std::fclose(out);
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);

  // More room than the load needs: the program's own bound (64) would refuse most of it on arrival.
  ServerOptions server_options;
  // With the defaults this is 200 + 500 + 20 + 64 = 784.
  server_options.max_connections = static_cast<std::size_t>(options.clients + options.idle + options.slow + 64);
  auto started = start_playback_server("app://localhost", server_options);
  if (!started) {
    std::fprintf(stderr, "cannot start the playback server: %s\n", started.error().c_str());
    return 1;
  }
  auto server = *started;
  auto targets = make_streams(dir, server);
  if (targets.size() != kStreams) {
    std::fprintf(stderr, "cannot prepare the streams\n");
    return 1;
  }
  // Taken once the server runs and the streams exist, so their cost belongs to the baseline and
  // only growth under load is judged.
  long threads_before = status_field("Threads:"), rss_before = status_field("VmRSS:");
  {
    std::string text = std::to_string(server->port) + "\n";
    // The child reads words of at most 255 characters, so a target must hold no white space and be
    // no longer than that.
    for (const auto& t : targets) text += t + "\n";
    (void)::write(to_child[1], text.data(), text.size());
    ::close(to_child[1]);
  }
  long threads_max = threads_before, rss_max = rss_before;
  std::size_t connections_max = 0;
  std::string report;
  // Drains the report while the main thread waits for the child; with a full pipe the child would
  // block and never exit. `report` belongs to this thread until the join.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(from_child[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  });
  int status = 0;
  // Samples the server every 100 ms while the child runs, so the maxima are those of the samples
  // and a shorter peak can be missed.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    threads_max = std::max(threads_max, status_field("Threads:"));
    rss_max = std::max(rss_max, status_field("VmRSS:"));
    connections_max = std::max(connections_max, std::static_pointer_cast<HttpServer>(server->server)->connections());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reader.join();
  // The clients' sockets are gone; the server notices each on its next event.
  auto http = std::static_pointer_cast<HttpServer>(server->server);
  // Waits at most 50 * 100 ms, about 5 seconds, for the count to reach zero.
  for (int i = 0; i < 50 && http->connections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::size_t connections_after = http->connections();

  std::map<std::string, std::string> got;
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(at, end - at);
    auto space = line.find(' ');
    // Split at the first space only, so messages keep theirs. A repeated key keeps its last value,
    // so of several "error" lines the last is reported.
    if (space != std::string::npos) got[line.substr(0, space)] = line.substr(space + 1);
    at = end + 1;
  }
  // A missing figure reads as -1, so a report without answers or without a failure count does not
  // pass for a good one.
  auto number = [&](const std::string& key) { return got.contains(key) ? std::atof(got[key].c_str()) : -1.0; };
  double answers = number("answers"), elapsed = number("elapsed");
  std::printf("well-behaved: %d connections, %.0f answers in %.1f s (%.0f/s, %.1f MiB/s), %.0f failed\n",
              options.clients, answers, elapsed, answers / elapsed, number("bytes") / elapsed / (1 << 20),
              number("failures"));
  std::printf("idle: %.0f of %.0f closed by the server, after %.1f-%.1f s\n", number("idle_closed"),
              number("idle_total"), number("idle_first"), number("idle_last"));
  std::printf("slow: %.0f of %.0f closed by the server, after %.1f-%.1f s\n", number("slow_closed"),
              number("slow_total"), number("slow_first"), number("slow_last"));
  std::printf("server: threads %ld before, %ld at most; memory %ld KiB before, %ld KiB at most; "
              "connections %zu at most, %zu after\n",
              threads_before, threads_max, rss_before, rss_max, connections_max, connections_after);

  std::string failure;
  // In seconds: the head deadline plus 3 for the server's timers and the holder's polling.
  double limit = std::chrono::duration<double>(kHeadDeadline).count() + 3;
  // The first check that fails names the cause. A child that ended badly comes first, because its
  // report may be incomplete.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure = "the clients did not finish";
  else if (got.contains("error")) failure = got["error"];
  else if (answers <= 0) failure = "no answers (" + got["first_failure"] + ")";
  else if (number("failures") != 0) failure = "failed answers, the first: " + got["first_failure"];
  else if (number("idle_closed") != number("idle_total") || number("idle_last") > limit)
    failure = "idle connections were not closed by the head deadline";
  else if (number("slow_closed") != number("slow_total") || number("slow_last") > limit)
    failure = "slow connections were not closed by the head deadline";
  // Fixed threads: the server's workers and the read-ahead pool, whatever the load.
  else if (threads_max > threads_before + 16) failure = "the server's threads grew with the load";
  else if (rss_max > rss_before + 512 * 1024) failure = "the server's memory grew past 512 MiB";
  else if (connections_after != 0) failure = "connections were left open";
  if (!failure.empty()) std::printf("FAILED: %s\n", failure.c_str());
  write_junit(options.junit, failure);
  std::error_code ec;
  // With an error code instead of an exception, a failed clean-up does not change the result of
  // the run.
  fs::remove_all(dir, ec);
  return failure.empty() ? 0 : 1;
}
