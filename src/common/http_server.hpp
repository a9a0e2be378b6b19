// A small HTTP/1.1 server for the loopback interface. A fixed set of threads waits for events on
// every connection; the thread that gets one reads the request head, answers it and writes the
// answer, parking a connection whose client reads slowly instead of staying with it. The number of threads
// is fixed at start and connections beyond a bound are closed as soon as they arrive, so no load
// can grow the program. Answers always carry their length, and a body that ends early ends the
// connection, so a client never takes a cut answer for a complete one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
  std::size_t max_connections = 64;  // connections served at once; more are closed on arrival
  std::size_t workers = 8;           // threads that read, answer and write
  // A connection must deliver a whole request head this soon after it opens or starts one.
  std::chrono::milliseconds head_deadline{10'000};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_limit{60'000};
  // Requests from a page of another origin are refused (403); without one, the "Origin" field
  // may be absent unless `require_origin`.
  std::string page_origin;
  bool require_origin = false;
  std::string thread_name = "velmor-http";  // the name of every thread of the server
};

// Answers one request; runs on a worker thread and may block while it reads.
using RequestHandler = std::function<ServerResponse(const ServerRequest&)>;

namespace http_detail {
struct Core;
}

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
