/*
 * Accepts loopback connections on one thread, reads them on detached threads, and lets callers of
 * HttpServer::next take the requests and answer them on their own threads. The pieces meet in a
 * shared Core, which holds the request queue, the open connections and those waiting for an idle
 * reading thread. After queueing a request, the reading thread sleeps until respond, or the
 * request's destructor, calls finish on the connection, so a connection has one request in
 * progress at a time. Destroying the server stops the acceptor and shuts the connections down,
 * while the detached threads end by themselves.
 */
#include "playback/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <climits>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/files.hpp"
#include "playback/detached_thread.hpp"

namespace velmor {
namespace http_detail {

// A request head larger than this is refused: it is never needed and would cost memory.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxHeaderFields = 100;
// A kept-alive connection with no new request for this long is closed.
constexpr int kIdleMillis = 60'000;

// A connection goes from reading to waiting when its request is queued, then to keep or close once
// it is answered; keep leads back to reading.
enum class Turn { reading, waiting, keep, close };

struct Connection {
  explicit Connection(int fd) : fd(fd) {}
  ~Connection() { ::close(fd); }

  const int fd;
  std::string input;  // bytes read past the last request head

  // The hand-over between the reading thread and the thread that answers.
  std::mutex mutex;
  std::condition_variable turned;
  Turn turn = Turn::reading;
  bool keep_alive = false;  // what the current request allows

  void finish(bool keep) {
    std::lock_guard lock(mutex);
    turn = keep ? Turn::keep : Turn::close;
    turned.notify_all();
  }
};

struct Core {
  int listen_fd = -1;
  // Guards the queue, live, handoff, idle_readers, stopped and failure; listen_fd is set before
  // the acceptor starts.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::unique_ptr<PendingRequest>> queue;
  std::set<std::shared_ptr<Connection>> live;
  // Reading threads that finished a connection wait a while for the next one, so a new
  // connection usually finds a thread instead of starting one.
  std::condition_variable handed;
  std::deque<std::shared_ptr<Connection>> handoff;
  std::size_t idle_readers = 0;
  bool stopped = false;
  std::string failure;
  std::thread acceptor;

  void fail(std::string why) {
    std::lock_guard lock(mutex);
    if (failure.empty()) failure = std::move(why);
    stopped = true;
    ready.notify_all();
  }
};

namespace {

// Sends every part in order, in as few calls as the kernel allows.
bool send_all(int fd, std::vector<iovec> parts) {
  std::size_t first = 0;
  while (first < parts.size()) {
    msghdr msg{};
    msg.msg_iov = parts.data() + first;
    msg.msg_iovlen = std::min<std::size_t>(parts.size() - first, IOV_MAX);
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, which
    // by default would end the process.
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto sent = static_cast<std::size_t>(n);
    // Steps over the parts that went out whole, then trims the one cut in the middle. With parts
    // of 100 and 50 bytes and 120 sent, the first is passed, sent drops to 20, and the second goes
    // on at byte 20 with 30 left.
    while (first < parts.size() && sent >= parts[first].iov_len) {
      sent -= parts[first].iov_len;
      ++first;
    }
    if (first < parts.size()) {
      parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + sent;
      parts[first].iov_len -= sent;
    }
  }
  return true;
}

bool send_text(int fd, const std::string& text) {
  return send_all(fd, {iovec{const_cast<char*>(text.data()), text.size()}});
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Unknown";
  }
}

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

std::string response_head(const ServerResponse& response, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) +
                     "\r\nServer: Velmor\r\nDate: " + http_date() + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(response.length) + "\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

struct ParsedHead {
  ServerRequest request;
  bool keep_alive = false;
  std::uint64_t body_length = 0;
  bool chunked_body = false;
};

std::expected<ParsedHead, int> parse_head(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    head.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::unexpected(400);

  ParsedHead parsed;
  std::string_view start = lines[0];
  auto sp1 = start.find(' ');
  // Without the guard, sp1 + 1 would wrap to 0 when there is no space. For "GET /a HTTP/1.1", sp1
  // is 3 and sp2 is 6, which gives the target "/a"; a third space is refused.
  auto sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || start.find(' ', sp2 + 1) != std::string_view::npos) return std::unexpected(400);
  std::string_view method = start.substr(0, sp1);
  std::string_view target = start.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = start.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char) || target.empty())
    return std::unexpected(400);
  bool http11 = version == "HTTP/1.1";
  if (!http11 && version != "HTTP/1.0") return std::unexpected(400);
  parsed.request.method = method;
  parsed.request.target = target;

  // Stays empty when no Connection field decides, and the version then does: HTTP/1.1 keeps,
  // HTTP/1.0 closes.
  std::optional<bool> connection_keep;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    if (parsed.request.headers.size() >= kMaxHeaderFields) return std::unexpected(431);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(400);
    std::string_view name = line.substr(0, colon);
    // A space is not a token character, so this also refuses a space before the colon and an
    // indented continuation line that holds a colon.
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::unexpected(400);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::unexpected(400);
    if (iequals(name, "Content-Length")) {
      // At most 18 digits stay below 10^18, which fits 64 bits, so stoull cannot throw.
      if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          value.size() > 18)
        return std::unexpected(400);
      parsed.body_length = std::stoull(std::string(value));
    } else if (iequals(name, "Transfer-Encoding")) {
      parsed.chunked_body = true;
    } else if (iequals(name, "Connection")) {
      // A close wins in either order: it overwrites an earlier keep-alive, and value_or leaves an
      // earlier close in place.
      if (has_token(value, "close")) connection_keep = false;
      else if (has_token(value, "keep-alive")) connection_keep = connection_keep.value_or(true);
    }
    parsed.request.headers.emplace_back(name, value);
  }
  // A chunked body is not decoded, so its bytes would be taken for the next request if the
  // connection were kept.
  parsed.keep_alive = connection_keep.value_or(http11) && !parsed.chunked_body;
  return parsed;
}

// Waits for input up to the idle limit; false when the peer is gone, quiet too long, or the
// connection was shut down.
bool fill(Connection& c) {
  pollfd p{c.fd, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, kIdleMillis);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  char buffer[8192];
  ssize_t n;
  do n = ::recv(c.fd, buffer, sizeof buffer, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  c.input.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void refuse(Connection& c, int status) {
  ServerResponse response{.status = status};
  send_text(c.fd, response_head(response, false));
}

void serve_connection(std::shared_ptr<Core> core, std::shared_ptr<Connection> c) {
  for (;;) {
    std::size_t end = std::string::npos, skip = 0;
    for (;;) {
      // Blank lines ahead of a request are ignored, as HTTP asks of servers.
      std::size_t lead = c->input.find_first_not_of("\r\n");
      if (lead == std::string::npos) c->input.clear();
      else c->input.erase(0, lead);
      if (auto crlf = c->input.find("\r\n\r\n"); crlf != std::string::npos) end = crlf, skip = 4;
      // The earlier terminator wins. In "GET / HTTP/1.0\n\nabc\r\n\r\n" the bare one is at 14 and
      // the other at 19, so the head ends at 14 and skip is 2.
      if (auto lf = c->input.find("\n\n"); lf != std::string::npos && lf < end) end = lf, skip = 2;
      if (end != std::string::npos) break;
      if (c->input.size() > kMaxHead) return refuse(*c, 431);
      if (!fill(*c)) return;
    }
    // One read can add up to 8192 bytes, so a head may pass the limit and end in the same read;
    // the check above sees only heads without an end.
    if (end > kMaxHead) return refuse(*c, 431);
    auto parsed = parse_head(std::string_view(c->input).substr(0, end));
    // parsed holds its own strings, so the head can go from the buffer; what follows it stays as
    // the body or the next request.
    c->input.erase(0, end + skip);
    if (!parsed) return refuse(*c, parsed.error());

    // The method and body are not looked at; a known-length body is skipped so the connection
    // stays usable, and a chunked one closes it after the answer.
    std::uint64_t discard = parsed->body_length;
    // With a body of 10000 bytes and 3000 buffered, the first round drops 3000 and later rounds
    // read the other 7000. Bytes beyond the body are kept for the next request.
    while (discard > 0) {
      if (c->input.empty() && !fill(*c)) return;
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(discard, c->input.size()));
      c->input.erase(0, n);
      discard -= n;
    }

    {
      // Has to precede the queueing: an answer may come as soon as the request is in the queue,
      // and setting waiting after it would overwrite keep or close and leave this thread asleep.
      std::lock_guard lock(c->mutex);
      c->turn = Turn::waiting;
      c->keep_alive = parsed->keep_alive;
    }
    {
      std::lock_guard lock(core->mutex);
      if (core->stopped) return;
      core->queue.push_back(std::make_unique<PendingRequest>(c, std::move(parsed->request)));
      core->ready.notify_one();
    }
    std::unique_lock lock(c->mutex);
    // There is no time limit, so a taken request must be answered or destroyed. An answer given
    // before the wait begins is still seen, because the condition is tested first.
    c->turned.wait(lock, [&] { return c->turn == Turn::keep || c->turn == Turn::close; });
    if (c->turn == Turn::close) return;
    c->turn = Turn::reading;
  }
}

constexpr auto kReaderLinger = std::chrono::seconds(30);

// Serves one connection after another on this thread.
void read_connections(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection) {
  while (connection) {
    serve_connection(core, connection);
    std::unique_lock lock(core->mutex);
    core->live.erase(connection);
    // Drops this thread's share before the wait; otherwise a finished socket could stay open for
    // the whole linger time.
    connection.reset();
    ++core->idle_readers;
    core->handed.wait_for(lock, kReaderLinger, [&] { return !core->handoff.empty() || core->stopped; });
    --core->idle_readers;
    // Looked at whatever ended the wait, so a connection handed over just as the time ran out is
    // still taken. With none, connection stays null and the thread ends.
    if (!core->handoff.empty()) {
      connection = std::move(core->handoff.front());
      core->handoff.pop_front();
    }
  }
}

void accept_loop(std::shared_ptr<Core> core) {
  for (;;) {
    int fd = ::accept4(core->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      {
        std::lock_guard lock(core->mutex);
        if (core->stopped) return;
      }
      if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == EPERM) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Out of descriptors or memory for now: waiting lets finished answers free some.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      core->fail(os_error_text(e));
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<Connection>(fd);
    {
      std::lock_guard lock(core->mutex);
      if (core->stopped) return;
      core->live.insert(connection);
    }
    {
      std::lock_guard lock(core->mutex);
      // A reader counts as idle until it wakes and takes its connection, so those already waiting
      // in handoff are set against it. With 2 idle and 2 handed over, 2 > 2 fails and a new thread
      // is started.
      if (core->idle_readers > core->handoff.size()) {
        core->handoff.push_back(connection);
        core->handed.notify_one();
        continue;
      }
    }
    // The lambda shares ownership of core, which lets the thread outlive the HttpServer.
    auto started = start_detached([core, connection] { read_connections(core, connection); });
    if (!started) {
      std::lock_guard lock(core->mutex);
      core->live.erase(connection);
    }
  }
}

}  // namespace
}  // namespace http_detail

using namespace http_detail;

PendingRequest::PendingRequest(std::shared_ptr<Connection> connection, ServerRequest request)
    : connection_(std::move(connection)), request_(std::move(request)) {}

PendingRequest::~PendingRequest() {
  if (!answered_) connection_->finish(false);
}

void PendingRequest::respond(ServerResponse response) {
  answered_ = true;
  Connection& c = *connection_;
  bool keep;
  {
    std::lock_guard lock(c.mutex);
    keep = c.keep_alive;
  }
  std::string head = response_head(response, keep);
  bool with_body = request_.method != "HEAD" && response.length > 0;
  if (!with_body) return c.finish(send_text(c.fd, head) && keep);

  std::uint64_t left = response.length;
  bool head_pending = true;
  bool whole = true;
  BodySlices slices;
  std::vector<iovec> parts;
  while (left > 0) {
    slices.clear();
    // The slices of one call stay valid through the next, so two calls can share a write but not
    // three. If the second fails, the first one's bytes are still sent.
    for (int call = 0; call < 2 && response.body; ++call) {
      std::size_t before = slices.size();
      BodySlices more;
      if (!response.body->next(more)) break;
      slices.insert(slices.end(), more.begin(), more.end());
      // The head goes out with the first bytes; an empty call is the end.
      if (head_pending || slices.size() == before) break;
    }
    parts.clear();
    if (head_pending) parts.push_back({head.data(), head.size()});
    std::uint64_t bytes = 0;
    for (auto slice : slices) {
      // Cuts the slices to the announced length: with 1000 left and slices of 600 and 600, it
      // takes 600 and then 400.
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(slice.size(), left - bytes));
      if (take == 0) break;
      parts.push_back({const_cast<std::uint8_t*>(slice.data()), take});
      bytes += take;
    }
    // A body that fails or ends before its length cuts the answer short.
    if (bytes == 0) {
      if (head_pending) send_text(c.fd, head);
      whole = false;
      break;
    }
    head_pending = false;
    if (!send_all(c.fd, std::move(parts))) {
      whole = false;
      break;
    }
    parts = {};
    left -= bytes;
  }
  // Ends the connection for the client at once; closing the descriptor waits for the last owner.
  if (!whole) ::shutdown(c.fd, SHUT_RDWR);
  // Comes last: after finish the reading thread may queue the next request, and another thread may
  // be writing to the same socket.
  c.finish(whole && keep);
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(os_error_text(e));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

  auto core = std::make_shared<Core>();
  core->listen_fd = fd;
  try {
    core->acceptor = std::thread(accept_loop, core);
  } catch (const std::system_error& e) {
    ::close(fd);
    return std::unexpected(os_error_text(e.code().value()));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(core, ntohs(address.sin_port)));
}

HttpServer::~HttpServer() {
  // Declared outside the lock so that the dropped requests are destroyed after it is released;
  // their destructors wake the reading threads.
  std::deque<std::unique_ptr<PendingRequest>> dropped;
  std::set<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
    if (core_->failure.empty()) core_->failure = "The server has stopped.";
    dropped.swap(core_->queue);
    // Complete, since accept_loop adds nothing to live after stopped is set; the copies also keep
    // the descriptors open until the shutdown calls below.
    live = core_->live;
    core_->handoff.clear();
    core_->ready.notify_all();
    core_->handed.notify_all();
  }
  ::shutdown(core_->listen_fd, SHUT_RDWR);
  // The shutdown above wakes a blocked accept. The descriptor is closed after the join, so its
  // number cannot be reused while the acceptor still uses it.
  if (core_->acceptor.joinable()) core_->acceptor.join();
  ::close(core_->listen_fd);
  for (const auto& c : live) ::shutdown(c->fd, SHUT_RDWR);
}

std::expected<std::unique_ptr<PendingRequest>, std::string> HttpServer::next() {
  std::unique_lock lock(core_->mutex);
  core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->stopped; });
  // Requests queued before a failure are still handed out; the error comes once the queue is
  // empty.
  if (core_->queue.empty()) return std::unexpected(core_->failure);
  auto request = std::move(core_->queue.front());
  core_->queue.pop_front();
  return request;
}

}  // namespace velmor
