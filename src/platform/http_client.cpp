/*
 * Sends one HTTP request through curl and streams the answer to the caller's handlers. `http_send`
 * checks the address and headers, then runs one transfer per hop, following redirects of GET
 * requests itself so that it can judge each target and decide whether credentials go along. The
 * curl callbacks report back through one `Hop`, which outlives the transfers and tells the loop
 * whether to return, fail or go on. Interim answers and followed redirects stay hidden from the
 * handlers. One deadline covers all hops.
 */
#include "platform/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace velmor {
namespace {

constexpr long kBufferSize = 256 * 1024;

// curl's global setup has to happen before the first handle is made; `call_once` keeps concurrent
// first requests from racing through it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* p) const { curl_free(p); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// State of one hop of a request, seen by the curl callbacks.
struct Hop {
  const HttpResponseHandlers* handlers = nullptr;
  const HttpBodySource* source = nullptr;
  bool may_redirect = false;
  HttpResponseHead head;
  bool delivered = false;  // the head went to the handlers
  bool skipping = false;   // a redirect answer whose body is thrown away
  bool stopped = false;
  std::optional<std::string> source_error;
};

// curl calls this once per complete header line, the status line and the closing blank line
// included. Any return other than `length` makes it abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after an interim 1xx one): forget what the previous one said.
    hop->head = HttpResponseHead{};
    hop->skipping = false;
    auto space = line.find(' ');
    // Three digits must follow the space: `HTTP/1.1 404 Not Found` has it at index 8, so indexes 9
    // to 11 build 4, 40, 404.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      long status = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
      }
      hop->head.status = status;
    }
    return length;
  }
  std::string_view content = trim(line);
  if (content.empty()) {
    long status = hop->head.status;
    if (status >= 100 && status < 200) return length;
    // A redirect without a Location has nowhere to go, so it reaches the handlers like an ordinary
    // answer, as does one beyond the limit.
    if (hop->may_redirect && is_redirect(status) && hop->head.header("location")) {
      hop->skipping = true;
      return length;
    }
    hop->delivered = true;
    if (hop->handlers->on_head && !hop->handlers->on_head(hop->head)) {
      hop->stopped = true;
      return 0;
    }
    return length;
  }
  // Splits at the first colon, so colons within the value stay. Names are stored in lower case
  // because `HttpResponseHead::header` compares them exactly.
  auto colon = content.find(':');
  if (colon != std::string_view::npos)
    hop->head.headers.push_back({lower(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1)))});
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t length = size * count;
  if (hop->skipping || length == 0) return length;
  if (!hop->delivered) return 0;
  if (hop->handlers->on_body &&
      !hop->handlers->on_body(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
    hop->stopped = true;
    return 0;
  }
  return length;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  auto n = (*hop->source)(std::span(reinterpret_cast<std::uint8_t*>(buffer), size * count));
  if (!n) {
    hop->source_error = n.error();
    return CURL_READFUNC_ABORT;
  }
  // A result of 0 tells curl that the body has ended; the cap keeps it from reading past its
  // buffer should the source report more than it was offered.
  return std::min(*n, size * count);
}

// curl's detailed text when it names no address, its generic text otherwise.
std::string describe(CURLcode code, const char* detail) {
  std::string_view text(detail);
  if (!text.empty() && text.find("://") == std::string_view::npos && text.find('?') == std::string_view::npos)
    return std::string(trim(text));
  return curl_easy_strerror(code);
}

HttpError transport(std::string text) { return HttpError{HttpError::Kind::transport, std::move(text)}; }

// curl gives IPv6 hosts in brackets, which `inet_pton` does not accept, so they are cut off first.
// For IPv6 only ::1 counts; for IPv4 a first byte of 127 is enough.
bool is_loopback_host(std::string host) {
  if (lower(host) == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
           std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_credential(std::string_view name) {
  std::string n = lower(name);
  return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "apikey";
}

// Scheme, host and port, in lower case and with the scheme's default port filled in; empty when
// the URL does not parse.
std::string origin_of(const std::string& url) {
  CurlPtr<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string out;
  // Asking for the default port makes an https address with no port equal to one naming 443. The
  // line break after each part keeps neighbours from running together.
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), part, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    CurlPtr<char> text(raw);
    out += lower(text.get());
    out += '\n';
  }
  return out;
}

}  // namespace

const std::string* HttpResponseHead::header(std::string_view lower_name) const {
  for (const auto& h : headers)
    if (h.name == lower_name) return &h.value;
  return nullptr;
}

bool is_header_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // The cast matters where `char` is signed: a UTF-8 byte such as 0xC3 would be negative and so
    // count as below 0x20.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// Accepts https to any host, but http to this machine only. `http_send` applies it to the first
// address and again to each redirect target, so a redirect cannot lead to plain http elsewhere.
bool is_transfer_url(std::string_view url) {
  if (!is_header_safe(url) || url.find(' ') != std::string_view::npos) return false;
  CurlPtr<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  char* raw_scheme = nullptr;
  char* raw_host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) return false;
  CurlPtr<char> scheme(raw_scheme);
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK) return false;
  CurlPtr<char> host(raw_host);
  std::string s = lower(scheme.get());
  if (s == "https") return true;
  return s == "http" && is_loopback_host(host.get());
}

std::expected<long, HttpError> http_send(const HttpRequest& request, const HttpResponseHandlers& handlers) {
  global_init();
  const bool post = request.method != HttpRequest::Method::get;
  if (!is_transfer_url(request.url)) return std::unexpected(transport("the address is not https or a local http address"));
  for (const auto& h : request.headers)
    if (!is_header_safe(h.name) || !is_header_safe(h.value))
      return std::unexpected(transport("a request header holds a control character"));

  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return std::unexpected(transport("the HTTP client could not start"));

  CurlPtr<curl_slist> header_list;
  // The request's headers, with or without its credentials.
  auto make_header_list = [&](bool credentials) {
    header_list.reset();
    auto add_header = [&](const std::string& line) {
      // `curl_slist_append` returns the head of the list, which after the first header is the
      // pointer already owned. Ownership is therefore released before it is stored again;
      // otherwise `reset` would free the list in use. On failure the old list stays owned.
      curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
      if (next) {
        (void)header_list.release();
        header_list.reset(next);
      }
      return next != nullptr;
    };
    for (const auto& h : request.headers) {
      if (!credentials && is_credential(h.name)) continue;
      // "Name:" alone would tell curl to drop the header; "Name;" sends it empty.
      if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return false;
    }
    if (post) {
      // A sized post is sent at once: waiting for "100 Continue" only stalls servers that never send it.
      bool ok = add_header("Expect:");
      // Without a type of the caller's, curl would label the body as a form.
      bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                               [](const HttpHeader& h) { return lower(h.name) == "content-type"; });
      if (!typed) ok = ok && add_header("Content-Type:");
      if (!ok) return false;
    }
    return true;
  };
  if (!make_header_list(true)) return std::unexpected(transport("out of memory"));

  char detail[CURL_ERROR_SIZE];
  Hop hop;
  hop.handlers = &handlers;
  hop.source = &request.body;
  hop.may_redirect = !post && request.max_redirects > 0;

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl must not follow redirects by itself: the loop below has to check each target and drop
  // credentials first.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
  // Without this, a proxy's answer to CONNECT would pass through `on_header` as if it came from
  // the server.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (post) {
    // Methods other than GET are all set up as a post, which reads the body through `on_read`; the
    // switch then changes only the method name sent.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &hop);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    switch (request.method) {
      case HttpRequest::Method::put: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT"); break;
      case HttpRequest::Method::patch: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
      case HttpRequest::Method::del: curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
      default: break;
    }
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  // Fixed once for all hops: with a limit of 30 s and 12 s used up by a redirect, the next hop
  // gets 18000 ms.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string url = request.url;
  // Later hops are compared with this first origin, not with the one before them.
  const std::string origin = origin_of(url);
  bool credentials = true;
  for (int redirects = 0;; ++redirects) {
    // With `max_redirects` at 2, hops 0 and 1 may redirect; at hop 2 a redirect answer goes to the
    // handlers as the result.
    hop.may_redirect = !post && redirects < request.max_redirects;
    hop.delivered = false;
    hop.skipping = false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Zero would mean no limit to curl, so a remainder under one millisecond must end here.
    if (left.count() <= 0) return std::unexpected(transport("the time limit was reached"));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    detail[0] = '\0';

    CURLcode code = curl_easy_perform(c);
    // The callbacks' reasons are checked before curl's code, since their aborts also make
    // `curl_easy_perform` fail and would otherwise be reported as transport errors.
    if (hop.stopped) return std::unexpected(HttpError{HttpError::Kind::stopped, {}});
    if (hop.source_error) return std::unexpected(HttpError{HttpError::Kind::body_source, *hop.source_error});
    if (code != CURLE_OK) return std::unexpected(transport(describe(code, detail)));
    if (!hop.skipping) {
      if (!hop.delivered) return std::unexpected(transport("the server sent no answer"));
      return hop.head.status;
    }
    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    if (!target || !is_transfer_url(target))
      return std::unexpected(transport("redirected to an address that is not https or a local http address"));
    if (request.redirect_allowed && !request.redirect_allowed(target))
      return std::unexpected(transport("redirected to an address outside the allowed ones"));
    // Copied, because the string belongs to the handle and the next transfer may replace it.
    url = target;
    // A token for one service is not handed to whatever it redirects to; once left out, it stays out.
    if (credentials && origin_of(url) != origin) {
      credentials = false;
      if (!make_header_list(false)) return std::unexpected(transport("out of memory"));
      // `make_header_list` freed the list curl still points to, so the new one must be set before
      // the next transfer.
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    }
  }
}

}  // namespace velmor
