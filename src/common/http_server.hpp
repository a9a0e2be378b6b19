// A small HTTP/1.1 server for the loopback interface. A fixed set of threads waits for events on
// every connection; the thread that gets one reads the request head, answers it and writes the
// answer, parking a connection whose client reads slowly instead of staying with it. The number of threads
// is fixed at start and the connections are bounded, so no load can grow the program: at the bound,
// a new connection takes the place of the one that has waited longest for a request, and is closed
// only when every place is taken by a request in progress. Only the user running the server may
// connect. Answers always carry their length, and a body that ends early ends the connection, so a
// client never takes a cut answer for a complete one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/http_head.hpp"

namespace velmor {

// The next bytes of a body, possibly in several places; valid until the call after the next, so a
// sender can gather two calls' worth into one write.
using BodySlices = std::vector<std::span<const std::uint8_t>>;

// Produces an answer body on demand.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // Fills `out` with the next bytes (nothing at the end), or answers the failure's text.
  virtual std::expected<void, std::string> next(BodySlices& out) = 0;
};

struct ServerResponse {
  int status = 200;
  HeaderList headers;                  // the program's fields, in order
  std::unique_ptr<ResponseBody> body;  // none for an empty body
  std::uint64_t length = 0;            // the body's length, sent as "Content-Length"
};

struct ServerOptions {
  std::size_t max_connections = 64;  // connections open at once
  std::size_t workers = 8;           // threads that read, answer and write
  // A new connection must deliver its first whole request head this soon: a browser sends it at
  // once, and a connection that sends nothing only holds a place.
  std::chrono::milliseconds first_head_deadline{3'000};
  // A later request head must be whole this soon after its first byte.
  std::chrono::milliseconds head_deadline{10'000};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_limit{60'000};
  // Requests from a page of another origin are refused (403); without one, the "Origin" field
  // may be absent unless `require_origin`.
  std::string page_origin;
  bool require_origin = false;
  // A connection whose other end belongs to another user of this computer is closed at once, as
  // is one whose owner cannot be told.
  bool same_user_only = true;
  std::string thread_name = "velmor-http";  // the name of every thread of the server
};

// Answers one request; runs on a worker thread and may block while it reads.
using RequestHandler = std::function<ServerResponse(const ServerRequest&)>;

namespace http_detail {
struct Core;
}

// The user owning the other end of `fd`, a TCP connection within this computer, from the kernel's
// socket table (sock_diag, or /proc/net/tcp where that is not to be had); nothing when it cannot
// be told, as when the other end is already gone.
std::optional<uid_t> loopback_peer_owner(int fd);

class HttpServer {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system picks one) and starts serving. Only requests
  // whose "Host" names this server ("127.0.0.1:{port}" or "localhost:{port}") are answered.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind_loopback(std::uint16_t port,
                                                                               ServerOptions options,
                                                                               RequestHandler handler);
  ~HttpServer();  // closes every connection and joins the threads
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections open now, for tests and benchmarks.
  std::size_t connections() const;

 private:
  HttpServer(std::shared_ptr<http_detail::Core> core, std::uint16_t port) : core_(std::move(core)), port_(port) {}
  std::shared_ptr<http_detail::Core> core_;
  std::uint16_t port_;
};

}  // namespace velmor
