// A small blocking HTTP/1.1 server for the loopback interface. Its own threads accept connections
// and read requests; each request waits in a queue until someone takes it and answers it. Answers
// always carry their length, and a body that ends early ends the connection, so a client never
// takes a cut answer for a complete one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmor {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
  std::string method;
  std::string target;  // exactly as received, not percent-decoded
  HeaderList headers;  // in the order received
};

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
  HeaderList headers;                // the program's fields, in order
  std::unique_ptr<ResponseBody> body;  // none for an empty body
  std::uint64_t length = 0;          // the body's length, sent as "Content-Length"
};

namespace http_detail {
struct Connection;
struct Core;
}  // namespace http_detail

class PendingRequest {
 public:
  PendingRequest(std::shared_ptr<http_detail::Connection> connection, ServerRequest request);
  ~PendingRequest();  // unanswered: the connection is closed
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  const ServerRequest& request() const { return request_; }
  // Writes the answer on the calling thread; the connection then reads its next request, unless
  // the answer could not be sent whole.
  void respond(ServerResponse response);

 private:
  std::shared_ptr<http_detail::Connection> connection_;
  ServerRequest request_;
  bool answered_ = false;
};

class HttpServer {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system picks one) and starts accepting.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind_loopback(std::uint16_t port);
  ~HttpServer();  // stops accepting and closes every connection
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits for the next request; an error once the server has failed or stopped.
  std::expected<std::unique_ptr<PendingRequest>, std::string> next();

 private:
  HttpServer(std::shared_ptr<http_detail::Core> core, std::uint16_t port) : core_(std::move(core)), port_(port) {}
  std::shared_ptr<http_detail::Core> core_;
  std::uint16_t port_;
};

}  // namespace velmor
