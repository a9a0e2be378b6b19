// A bare HTTP/1.1 client over one socket, so tests see the answer exactly as it was written: the
// order of header fields, the declared length and whether the body arrived whole.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::playback_test {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t declared_length = 0;
  bool complete = false;  // the whole declared body arrived

  const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return &v;
    return nullptr;
  }
  // Header names other than the server's own framing and identity fields.
  std::vector<std::string> program_fields() const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
      if (n != "Server" && n != "Date" && n != "Content-Length" && n != "Connection") out.push_back(n);
    return out;
  }
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // The "Host" field line that names the server, as every HTTP/1.1 client sends it.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads one answer; `head_only` for answers to HEAD, which carry a length but no body.
  std::optional<RawResponse> read_response(bool head_only = false, std::size_t body_limit = SIZE_MAX) {
    std::size_t end;
    while ((end = input_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    std::string head = input_.substr(0, end);
    input_.erase(0, end + 4);

    RawResponse response;
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    response.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      response.headers.emplace_back(line.substr(0, colon), value);
      pos = next + 2;
    }
    if (const auto* length = response.header("Content-Length")) response.declared_length = std::stoull(*length);
    if (head_only) {
      response.complete = true;
      return response;
    }
    std::uint64_t want = std::min<std::uint64_t>(response.declared_length, body_limit);
    while (input_.size() < want)
      if (!fill()) break;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(want, input_.size()));
    response.body = input_.substr(0, take);
    input_.erase(0, take);
    response.complete = take == response.declared_length;
    return response;
  }

  // Up to `n` further bytes, fewer when the connection ends first.
  std::string read_bytes(std::size_t n) {
    while (input_.size() < n)
      if (!fill()) break;
    std::string out = input_.substr(0, std::min(n, input_.size()));
    input_.erase(0, out.size());
    return out;
  }

  // True only when the server has closed the connection: end of file or a reset, not a read that
  // ran into the 10 s limit.
  bool ended_by_server() {
    if (!input_.empty()) return false;
    char c;
    for (;;) {
      ssize_t n = ::recv(fd_, &c, 1, 0);
      if (n == 0) return true;
      if (n > 0) {
        input_.push_back(c);
        return false;
      }
      if (errno == EINTR) continue;
      return errno == ECONNRESET;
    }
  }

  // True when the server has closed its side (reads give end of file).
  bool closed_by_peer() {
    if (!input_.empty()) return false;
    return !fill();
  }

 private:
  bool fill() {
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    input_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  std::uint16_t port_;
  int fd_ = -1;
  bool connected_ = false;
  std::string input_;
};

// One request on a fresh connection.
inline std::optional<RawResponse> raw_get(std::uint16_t port, const std::string& target,
                                          const std::vector<std::string>& extra_headers = {},
                                          const std::string& method = "GET") {
  RawConnection c(port);
  std::string request = method + " " + target + " HTTP/1.1\r\n" + c.host();
  for (const auto& h : extra_headers) request += h + "\r\n";
  request += "Connection: close\r\n\r\n";
  if (!c.send(request)) return std::nullopt;
  return c.read_response(method == "HEAD");
}

}  // namespace velmor::playback_test
