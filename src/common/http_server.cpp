#include "common/http_server.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <poll.h>
#include <sched.h>
#include <climits>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "common/body_parts.hpp"
#include "common/files.hpp"
#include "common/threads.hpp"

namespace velmor {
namespace {

// The other end of a connection as the socket table names its socket: its local address is our
// peer's, its remote address ours. Addresses and ports in network order.
struct Ends {
  int family = AF_INET;
  std::array<std::uint8_t, 16> peer{}, own{};
  std::uint16_t peer_port = 0, own_port = 0;
  std::size_t address_size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<Ends> ends_of(int fd) {
  sockaddr_storage own{}, peer{};
  socklen_t own_size = sizeof own, peer_size = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || own.ss_family != peer.ss_family)
    return std::nullopt;
  Ends ends{.family = own.ss_family};
  if (ends.family == AF_INET) {
    const auto& o = reinterpret_cast<const sockaddr_in&>(own);
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    std::memcpy(ends.own.data(), &o.sin_addr, 4);
    std::memcpy(ends.peer.data(), &p.sin_addr, 4);
    ends.own_port = o.sin_port;
    ends.peer_port = p.sin_port;
  } else if (ends.family == AF_INET6) {
    const auto& o = reinterpret_cast<const sockaddr_in6&>(own);
    const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
    std::memcpy(ends.own.data(), &o.sin6_addr, 16);
    std::memcpy(ends.peer.data(), &p.sin6_addr, 16);
    ends.own_port = o.sin6_port;
    ends.peer_port = p.sin6_port;
  } else {
    return std::nullopt;
  }
  return ends;
}

// ::ffff:a.b.c.d for the IPv4 address a.b.c.d held in the first four bytes.
std::array<std::uint8_t, 16> mapped(const std::array<std::uint8_t, 16>& v4) {
  std::array<std::uint8_t, 16> out{};
  out[10] = out[11] = 0xff;
  std::memcpy(out.data() + 12, v4.data(), 4);
  return out;
}

// One netlink socket per thread asks the kernel's socket table for the peer's socket by its exact
// addresses: one small request and answer, without reading the whole table.
class SocketTable {
 public:
  SocketTable() = default;
  SocketTable(const SocketTable&) = delete;
  SocketTable& operator=(const SocketTable&) = delete;
  ~SocketTable() { reset(); }

  std::expected<uid_t, int> owner(const Ends& ends) {
    if (fd_ < 0) {
      fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
      if (fd_ < 0) return std::unexpected(errno);
      // The kernel answers while it takes the request; the limit only guards against a stall.
      timeval limit{.tv_sec = 1, .tv_usec = 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    struct {
      nlmsghdr head;
      inet_diag_req_v2 body;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST;
    request.head.nlmsg_seq = ++sequence_;
    request.body.sdiag_family = static_cast<std::uint8_t>(ends.family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = ends.peer_port;
    request.body.id.idiag_dport = ends.own_port;
    std::memcpy(request.body.id.idiag_src, ends.peer.data(), ends.address_size());
    std::memcpy(request.body.id.idiag_dst, ends.own.data(), ends.address_size());
    request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
      return failed(errno);
    alignas(nlmsghdr) std::array<char, 8192> buffer;
    for (;;) {
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      auto left = static_cast<std::size_t>(n);
      for (const char* at = buffer.data(); left >= sizeof(nlmsghdr);) {
        nlmsghdr head;
        std::memcpy(&head, at, sizeof head);
        if (head.nlmsg_len < sizeof head || head.nlmsg_len > left) break;
        const char* payload = at + NLMSG_HDRLEN;
        std::size_t payload_size = head.nlmsg_len - std::min<std::size_t>(head.nlmsg_len, NLMSG_HDRLEN);
        // Anything else is the answer to an earlier request that gave up waiting.
        if (head.nlmsg_seq == sequence_) {
          if (head.nlmsg_type == NLMSG_ERROR && payload_size >= sizeof(nlmsgerr)) {
            nlmsgerr error;
            std::memcpy(&error, payload, sizeof error);
            return std::unexpected(error.error < 0 ? -error.error : EPROTO);
          }
          if (head.nlmsg_type == SOCK_DIAG_BY_FAMILY && payload_size >= sizeof(inet_diag_msg)) {
            inet_diag_msg found;
            std::memcpy(&found, payload, sizeof found);
            // An IPv6 socket that reached an IPv4 listener names the addresses mapped.
            bool as_mapped = found.idiag_family == AF_INET6 && ends.family == AF_INET;
            auto address = [&](const std::array<std::uint8_t, 16>& a) { return as_mapped ? mapped(a) : a; };
            std::size_t size = as_mapped ? 16 : ends.address_size();
            bool same = found.id.idiag_sport == ends.peer_port && found.id.idiag_dport == ends.own_port &&
                        std::memcmp(found.id.idiag_src, address(ends.peer).data(), size) == 0 &&
                        std::memcmp(found.id.idiag_dst, address(ends.own).data(), size) == 0;
            if (!same) return std::unexpected(ENOENT);
            return static_cast<uid_t>(found.idiag_uid);
          }
        }
        std::size_t step = NLMSG_ALIGN(head.nlmsg_len);
        if (step >= left) break;
        at += step;
        left -= step;
      }
    }
  }

 private:
  std::unexpected<int> failed(int error) {
    reset();
    return std::unexpected(error);
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

// An address and port as /proc/net/tcp{,6} prints them: the address as 32-bit words in hex.
std::string table_endpoint(const std::uint8_t* address, std::size_t size, std::uint16_t port) {
  std::string out;
  char part[16];
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, address + i, 4);
    std::snprintf(part, sizeof part, "%08X", word);
    out += part;
  }
  std::snprintf(part, sizeof part, ":%04X", ntohs(port));
  return out + part;
}

std::optional<uid_t> owner_in_table(const char* table, const std::string& peer, const std::string& own) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    long long uid = -1;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local == peer && remote == own && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// The same question read from the whole table, for a system whose kernel answers no sock_diag.
std::optional<uid_t> owner_from_proc(const Ends& ends) {
  if (ends.family == AF_INET6)
    return owner_in_table("/proc/net/tcp6", table_endpoint(ends.peer.data(), 16, ends.peer_port),
                          table_endpoint(ends.own.data(), 16, ends.own_port));
  if (auto found = owner_in_table("/proc/net/tcp", table_endpoint(ends.peer.data(), 4, ends.peer_port),
                                  table_endpoint(ends.own.data(), 4, ends.own_port)))
    return found;
  // An IPv6 socket may reach an IPv4 listener through a mapped address.
  auto peer = mapped(ends.peer), own = mapped(ends.own);
  return owner_in_table("/proc/net/tcp6", table_endpoint(peer.data(), 16, ends.peer_port),
                        table_endpoint(own.data(), 16, ends.own_port));
}

}  // namespace

std::optional<uid_t> loopback_peer_owner(int fd) {
  auto ends = ends_of(fd);
  if (!ends) return std::nullopt;
  thread_local SocketTable table;
  if (auto owner = table.owner(*ends)) return *owner;
  // The peer may be gone already, or sock_diag is not to be had here (no module, a filter):
  // the whole table still tells, at a higher cost.
  return owner_from_proc(*ends);
}

namespace http_detail {
namespace {

using Clock = std::chrono::steady_clock;

// A request head larger than this is refused: it is never needed and would cost memory.
constexpr std::size_t kMaxHead = 16 * 1024;
// The first write of an answer carries its head and at most this much of the body: the reader is
// woken by its first bytes at once, not only once a whole block has been copied into the socket.
constexpr std::size_t kOpening = 4096;

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

std::string response_head(const ServerResponse& response, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(http_reason(response.status)) +
                     "\r\nServer: Velmor\r\nDate: " + http_date() + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(response.length) + "\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

bool peer_reset(int fd) {
  pollfd p{.fd = fd, .events = 0, .revents = 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

// Who holds a connection: the watching thread while it waits for input or for room to write,
// a worker while it answers. Only the holder touches its buffers.
enum class Phase { waiting_input, waiting_output, busy };

struct Answer {
  ServerResponse response;
  std::string head;
  bool with_body = false;
  bool head_pending = true;  // the head is not yet among the parts
  bool cut = false;          // the body ended before its length
  bool yielded = false;      // the CPU was offered to the reader after the first write
  bool opened = false;       // the first write is done
  std::uint64_t left = 0;    // body bytes not yet among the parts
  std::vector<iovec> parts;  // what is still to be written
};

struct Connection {
  Connection(int fd, std::uint64_t id) : fd(fd), id(id) {}
  const int fd;
  const std::uint64_t id;
  std::string input;        // bytes read past the last request head
  std::uint64_t skip = 0;   // body bytes of the last request still to be dropped
  bool keep_alive = false;  // what the request being answered allows
  bool eof = false;         // the client has sent all it will send
  bool asked = false;       // a request has come on this connection
  Clock::time_point deadline;
  Clock::time_point waiting_since;  // since it opened or since its last answer
  Answer answer;
  Phase phase = Phase::busy;  // guarded by Core::mutex
};

struct Core {
  ServerOptions options;
  RequestHandler handler;
  std::uint16_t port = 0;
  uid_t own_user = ::geteuid();
  std::string own_hosts[2];
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;

  mutable std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> live;
  std::uint64_t next_id = 2;  // 0 and 1 name the listening socket and the wake-up
  std::atomic<bool> stopped{false};
  std::vector<NamedThread> threads;

  ~Core() {
    for (int fd : {listen_fd, epoll_fd, wake_fd})
      if (fd >= 0) ::close(fd);
  }

  // Every thread waits for events and serves the connection whose event it got, so a request is
  // answered by the thread that read it, without a hand-over.
  void watch();
  void accept_one();
  // Closes the connection that has waited longest for a request, if one does; under `mutex`.
  bool make_room();
  void rearm_listener();
  // Closes the connections past their deadline and answers how long to wait for the next.
  int close_expired(Clock::time_point now);

  // --- run by whoever holds the connection ---
  void read_input(const std::shared_ptr<Connection>& c);
  // Answers requests on the connection while whole ones are at hand.
  void serve(const std::shared_ptr<Connection>& c);
  std::optional<ServerRequest> next_request(const std::shared_ptr<Connection>& c);
  // Each answers whether the connection is ready for its next request.
  bool answer(const std::shared_ptr<Connection>& c, ServerRequest request);
  bool write_answer(const std::shared_ptr<Connection>& c);
  bool finish(const std::shared_ptr<Connection>& c, bool keep);
  void refuse(const std::shared_ptr<Connection>& c, int status);
  void close_connection(const std::shared_ptr<Connection>& c);
  void wait_for(const std::shared_ptr<Connection>& c, Phase phase);
};

void Core::close_connection(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex);
  if (live.erase(c->id) == 0) return;
  // Closing takes the socket out of the watch list as well.
  ::close(c->fd);
}

void Core::wait_for(const std::shared_ptr<Connection>& c, Phase phase) {
  std::lock_guard lock(mutex);
  if (!live.contains(c->id)) return;
  if (stopped) {
    live.erase(c->id);
    ::close(c->fd);
    return;
  }
  c->phase = phase;
  epoll_event event{};
  event.events = (phase == Phase::waiting_input ? EPOLLIN : EPOLLOUT) | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = c->id;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c->fd, &event);
}

void Core::refuse(const std::shared_ptr<Connection>& c, int status) {
  ServerResponse response{.status = status};
  std::string head = response_head(response, false);
  // Best effort: a refusal fits in the socket's buffer, and the connection closes either way.
  (void)::send(c->fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  close_connection(c);
}

void Core::serve(const std::shared_ptr<Connection>& c) {
  while (auto request = next_request(c))
    if (!answer(c, std::move(*request))) return;
}

std::optional<ServerRequest> Core::next_request(const std::shared_ptr<Connection>& c) {
  auto wait = [&](Phase phase) -> std::optional<ServerRequest> {
    wait_for(c, phase);
    return std::nullopt;
  };
  auto close = [&]() -> std::optional<ServerRequest> {
    close_connection(c);
    return std::nullopt;
  };
  auto refused = [&](int status) -> std::optional<ServerRequest> {
    refuse(c, status);
    return std::nullopt;
  };
  if (c->skip > 0) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c->skip, c->input.size()));
    c->input.erase(0, n);
    c->skip -= n;
    if (c->skip > 0) return c->eof ? close() : wait(Phase::waiting_input);
  }
  // Blank lines ahead of a request are ignored, as HTTP asks of servers.
  std::size_t lead = c->input.find_first_not_of("\r\n");
  c->input.erase(0, lead == std::string::npos ? c->input.size() : lead);
  std::size_t end = std::string::npos, skip = 0;
  if (auto crlf = c->input.find("\r\n\r\n"); crlf != std::string::npos) end = crlf, skip = 4;
  if (auto lf = c->input.find("\n\n"); lf != std::string::npos && lf < end) end = lf, skip = 2;
  if (end == std::string::npos) {
    if (c->input.size() > kMaxHead) return refused(431);
    if (c->eof) return close();
    return wait(Phase::waiting_input);
  }
  if (end > kMaxHead) return refused(431);
  auto parsed = parse_request_head(std::string_view(c->input).substr(0, end));
  c->input.erase(0, end + skip);
  if (!parsed) return refused(parsed.error());

  // A request naming another host is one a browser was tricked into sending here (DNS rebinding).
  const std::string* host = parsed->request.field("Host");
  if (!host) return refused(400);
  if (!ascii_iequals(*host, own_hosts[0]) && !ascii_iequals(*host, own_hosts[1])) return refused(421);
  const std::string* origin = parsed->request.field("Origin");
  if (origin ? *origin != options.page_origin : options.require_origin) return refused(403);

  // The method and body are not looked at: a body is dropped before the next head is read.
  c->skip = parsed->body_length;
  c->keep_alive = parsed->keep_alive;
  c->asked = true;
  if (stopped) return close();
  return std::move(parsed->request);
}

bool Core::answer(const std::shared_ptr<Connection>& c, ServerRequest request) {
  ServerResponse response;
  try {
    response = handler(request);
  } catch (...) {
    response = ServerResponse{.status = 500};
  }
  Answer& a = c->answer;
  a = Answer{};
  a.head = response_head(response, c->keep_alive);
  a.with_body = request.method != "HEAD" && response.length > 0;
  a.left = a.with_body ? response.length : 0;
  a.response = std::move(response);
  return write_answer(c);
}

bool Core::write_answer(const std::shared_ptr<Connection>& c) {
  Answer& a = c->answer;
  BodySlices slices, more;
  for (;;) {
    if (a.parts.empty()) {
      if (!a.head_pending && (a.left == 0 || a.cut)) return finish(c, c->keep_alive && !a.cut);
      if (a.head_pending) a.parts.push_back({a.head.data(), a.head.size()});
      if (a.left > 0) {
        // A client that reset the connection (a player seeking again drops the answer it no longer
        // wants) is not worth reading and decrypting more for.
        if (!a.head_pending && peer_reset(c->fd)) {
          close_connection(c);
          return false;
        }
        slices.clear();
        for (int call = 0; call < 2 && a.response.body; ++call) {
          std::size_t before = slices.size();
          more.clear();
          if (!a.response.body->next(more)) break;
          slices.insert(slices.end(), more.begin(), more.end());
          // The head goes out with the first bytes; an empty call is the end.
          if (a.head_pending || slices.size() == before) break;
        }
        std::uint64_t bytes = gather_parts(slices, a.left, a.parts);
        // A body that fails or ends before its length cuts the answer short.
        if (bytes == 0) a.cut = true;
        a.left -= bytes;
      }
      a.head_pending = false;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = a.parts.data();
    msg.msg_iovlen = std::min<std::size_t>(a.parts.size(), IOV_MAX);
    std::array<iovec, 4> opening;
    if (!a.opened) {
      std::size_t budget = a.head.size() + kOpening, n = 0;
      for (; n < msg.msg_iovlen && n < opening.size() && budget > 0; ++n) {
        opening[n] = a.parts[n];
        opening[n].iov_len = std::min(opening[n].iov_len, budget);
        budget -= opening[n].iov_len;
      }
      msg.msg_iov = opening.data();
      msg.msg_iovlen = n;
    }
    ssize_t n = ::sendmsg(c->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_for(c, Phase::waiting_output);
        return false;
      }
      close_connection(c);
      return false;
    }
    auto sent = static_cast<std::size_t>(n);
    a.opened = true;
    if (!a.yielded && a.left > 0) {
      // The reader just woken by these bytes is often placed on this CPU; producing the rest of a
      // long answer at once would keep it waiting for its first bytes until this thread's slice ends.
      a.yielded = true;
      sched_yield();
    }
    advance_parts(a.parts, sent);
  }
}

bool Core::finish(const std::shared_ptr<Connection>& c, bool keep) {
  c->answer = Answer{};  // releases the body and what it holds
  if (!keep || (c->eof && c->input.empty())) {
    ::shutdown(c->fd, SHUT_WR);
    close_connection(c);
    return false;
  }
  c->waiting_since = Clock::now();
  c->deadline = c->waiting_since + options.idle_limit;
  return true;
}

void Core::read_input(const std::shared_ptr<Connection>& c) {
  bool was_empty = c->input.empty() && c->skip == 0;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      // The body of the request before is dropped as it comes, so a large one costs no memory.
      auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(c->skip, static_cast<std::uint64_t>(n)));
      c->skip -= dropped;
      c->input.append(buffer + dropped, static_cast<std::size_t>(n) - dropped);
      if (c->input.size() > kMaxHead + 4) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A client that closed its side after its request still gets the answer.
    if (n == 0 && !c->input.empty()) {
      c->eof = true;
      break;
    }
    close_connection(c);
    return;
  }
  // A request that has begun must be finished soon; an idle connection has the idle limit.
  if (was_empty && !c->input.empty()) c->deadline = std::min(c->deadline, Clock::now() + options.head_deadline);
  serve(c);
}

void Core::accept_one() {
  int fd;
  do fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  // The listener is armed for one thread at a time, so a new connection wakes one thread, not all;
  // it is armed again at once, so the next connection need not wait for this one's answer.
  rearm_listener();
  if (fd < 0) return;  // out of descriptors: the next readiness tries again
  // Another account's process may neither read the pages' audio nor take their connections'
  // places. A connection whose owner cannot be told is refused too: the pages' own connections
  // always can be, as their end is alive while they wait for the answer.
  if (options.same_user_only) {
    auto owner = loopback_peer_owner(fd);
    if (!owner || *owner != own_user) {
      ::close(fd);
      return;
    }
  }
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(mutex);
    if (stopped || (live.size() >= options.max_connections && !make_room())) {
      ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c = std::make_shared<Connection>(fd, next_id++);
    c->waiting_since = Clock::now();
    c->deadline = c->waiting_since + options.first_head_deadline;
    // Watched, but not armed until this thread is done with it.
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.u64 = c->id;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      return;
    }
    live.emplace(c->id, c);
  }
  // The request usually follows its connection at once: it is read here, not after another wait.
  read_input(c);
}

bool Core::make_room() {
  // Only a connection the watching side holds is touched, as in `close_expired`. One that never
  // asked goes before a kept-alive one between requests, as servers drain idle connections
  // first: whoever opens connections and sends nothing cannot keep the pages' streams out.
  Connection* victim = nullptr;
  for (const auto& [id, c] : live) {
    if (c->phase != Phase::waiting_input) continue;
    bool between_requests = c->asked && c->input.empty() && c->skip == 0;
    if (c->asked && !between_requests) continue;
    if (!victim || std::make_pair(victim->asked, victim->waiting_since) > std::make_pair(c->asked, c->waiting_since))
      victim = c.get();
  }
  if (!victim) return false;
  ::close(victim->fd);
  std::uint64_t id = victim->id;
  live.erase(id);
  return true;
}

void Core::rearm_listener() {
  epoll_event event{.events = EPOLLIN | EPOLLONESHOT, .data = {.u64 = 0}};
  ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &event);
}

int Core::close_expired(Clock::time_point now) {
  // One pass under one lock: every thread comes here between events.
  std::lock_guard lock(mutex);
  auto soonest = now + std::chrono::seconds(60);
  std::erase_if(live, [&](const auto& item) {
    const Connection& c = *item.second;
    if (c.phase != Phase::waiting_input) return false;
    if (c.deadline > now) {
      soonest = std::min(soonest, c.deadline);
      return false;
    }
    ::close(c.fd);
    return true;
  });
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count() + 1;
  return static_cast<int>(std::clamp<long long>(millis, 0, 60'000));
}

void Core::watch() {
  // One event at a time: a thread that is busy answering leaves the rest to the others.
  epoll_event events[1];
  while (!stopped) {
    int n = ::epoll_wait(epoll_fd, events, 1, close_expired(Clock::now()));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      std::uint64_t id = events[i].data.u64;
      if (id == 0) {
        accept_one();
        continue;
      }
      if (id == 1) continue;  // woken to stop
      std::shared_ptr<Connection> c;
      Phase phase;
      {
        std::lock_guard lock(mutex);
        auto it = live.find(id);
        if (it == live.end()) continue;
        c = it->second;
        phase = c->phase;
        c->phase = Phase::busy;
      }
      if (phase == Phase::waiting_input) read_input(c);
      else if (phase == Phase::waiting_output && write_answer(c)) serve(c);
    }
  }
}

}  // namespace http_detail

using namespace http_detail;

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind_loopback(std::uint16_t port,
                                                                                 ServerOptions options,
                                                                                 RequestHandler handler) {
  auto core = std::make_shared<Core>();
  core->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (core->listen_fd < 0) return std::unexpected(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(core->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(core->listen_fd, SOMAXCONN) != 0)
    return std::unexpected(os_error_text(errno));
  socklen_t length = sizeof address;
  ::getsockname(core->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  core->port = ntohs(address.sin_port);
  core->own_hosts[0] = "127.0.0.1:" + std::to_string(core->port);
  core->own_hosts[1] = "localhost:" + std::to_string(core->port);

  core->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  core->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (core->epoll_fd < 0 || core->wake_fd < 0) return std::unexpected(os_error_text(errno));
  epoll_event listen_event{.events = EPOLLIN | EPOLLONESHOT, .data = {.u64 = 0}};
  epoll_event wake_event{.events = EPOLLIN, .data = {.u64 = 1}};
  if (::epoll_ctl(core->epoll_fd, EPOLL_CTL_ADD, core->listen_fd, &listen_event) != 0 ||
      ::epoll_ctl(core->epoll_fd, EPOLL_CTL_ADD, core->wake_fd, &wake_event) != 0)
    return std::unexpected(os_error_text(errno));

  core->handler = std::move(handler);
  core->options = std::move(options);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, core->options.workers); ++i) {
    auto thread = NamedThread::start(core->options.thread_name, [raw = core.get()] { raw->watch(); });
    if (!thread) {
      core->stopped = true;
      std::uint64_t one = 1;
      (void)::write(core->wake_fd, &one, sizeof one);
      for (auto& started : core->threads) started.join();
      return std::unexpected(os_error_text(thread.error().value()));
    }
    core->threads.push_back(std::move(*thread));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(core, core->port));
}

HttpServer::~HttpServer() {
  core_->stopped = true;
  std::uint64_t one = 1;
  (void)::write(core_->wake_fd, &one, sizeof one);
  {
    // Writes in progress fail at once, so the threads answering them come back.
    std::lock_guard lock(core_->mutex);
    for (const auto& [id, c] : core_->live) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (auto& thread : core_->threads) thread.join();
  std::lock_guard lock(core_->mutex);
  for (const auto& [id, c] : core_->live) ::close(c->fd);
  core_->live.clear();
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(core_->mutex);
  return core_->live.size();
}

}  // namespace velmor
