// A blocking HTTP client over libcurl for the long transfers: one request per call, request and
// answer bodies streamed, one overall time limit. Safe to use from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Fills `buffer` with the next request body bytes and answers how many; 0 ends the body. A failure
// text stops the transfer and becomes its description.
using HttpBodySource = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t> buffer)>;

struct HttpRequest {
  // put, patch and del send a body like post; only get follows redirects.
  enum class Method { get, post, put, patch, del };
  Method method = Method::get;
  std::string url;
  // Sent in this order. A "Content-Length" given here must equal `body_size`.
  std::vector<HttpHeader> headers;
  // From connecting to the last byte of the answer, redirects included.
  std::chrono::milliseconds timeout{std::chrono::hours(1)};
  // Post body: exactly `body_size` bytes, sent as one sized body (never chunked, no 100-continue).
  HttpBodySource body;
  std::uint64_t body_size = 0;
  // Redirects are followed for GET only; each target must pass `is_transfer_url` and, when set,
  // `redirect_allowed`. Credentials ("Authorization", "Proxy-Authorization", "Cookie", "apikey")
  // go to the first URL's origin only: from a redirect to another scheme, host or port on, they
  // are left out.
  int max_redirects = 0;
  std::function<bool(std::string_view url)> redirect_allowed;
};

struct HttpResponseHead {
  long status = 0;
  std::vector<HttpHeader> headers;  // names in lower case, in arrival order
  const std::string* header(std::string_view lower_name) const;
};

// Receives the final answer: its head once, then the body as it arrives. Returning false stops the
// transfer (the call then fails with `HttpError::Kind::stopped`).
struct HttpResponseHandlers {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::span<const std::uint8_t>)> on_body;
};

struct HttpError {
  enum class Kind {
    transport,    // no usable answer: address, connection, TLS, time limit, cut-off body
    body_source,  // the request body's source failed; `description` is its text
    stopped,      // a handler returned false; the caller knows why
  };
  Kind kind = Kind::transport;
  // Never holds the request URL or a redirect target: signed URLs carry their token in the query.
  std::string description;
};

// Answers the final status once the whole answer body has been handed to `handlers`.
std::expected<long, HttpError> http_send(const HttpRequest& request, const HttpResponseHandlers& handlers);

// https anywhere, plain http only to a loopback host (the local stand-in of the backend).
bool is_transfer_url(std::string_view url);

// True when `value` can travel in a header: no control characters (CR and LF included).
bool is_header_safe(std::string_view value);

}  // namespace velmor
