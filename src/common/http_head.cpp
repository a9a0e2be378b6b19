/*
 * Splits the raw text of a request head into views, checks them line by line and copies what
 * passes into a RequestHead, which therefore outlives the buffer it was read from. Parsing stops
 * at the first fault and hands back a status instead of a partly filled result. Names and list
 * elements are compared without regard to letter case, both while parsing and in later lookups on
 * the finished request.
 */
#include "common/http_head.hpp"

#include <algorithm>
#include <optional>

namespace velmor {
namespace {

// Blanks and the colon are outside this set, so a field line such as "Host : x" fails the name
// check.
bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    // Whole elements are compared: in "keep-alive, Close" the second one matches "close", while
    // "closed" would not. With no comma left, substr takes the rest of the list.
    if (ascii_iequals(trim_blanks(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

const std::string* ServerRequest::field(std::string_view name) const {
  // The first match wins, and the pointer refers into `headers`, so it holds only while that list
  // is unchanged.
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return &v;
  return nullptr;
}

std::string_view http_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::expected<RequestHead, int> parse_request_head(std::string_view head) {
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

  RequestHead parsed;
  std::string_view start = lines[0];
  auto sp1 = start.find(' ');
  // A missing first space is passed on as npos, because npos + 1 would wrap to 0 and search from
  // the start.
  auto sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || start.find(' ', sp2 + 1) != std::string_view::npos) return std::unexpected(400);
  std::string_view method = start.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives two characters from 4, "/a". Two
  // adjacent spaces give an empty target, refused below.
  std::string_view target = start.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = start.substr(sp2 + 1);
  // A bare CR or other control byte in the target would let it read differently to us and to
  // whatever logs or forwards it.
  auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char) || target.empty() ||
      std::any_of(target.begin(), target.end(), is_control))
    return std::unexpected(400);
  bool http11 = version == "HTTP/1.1";
  if (!http11 && version != "HTTP/1.0") return std::unexpected(400);
  parsed.request.method = method;
  parsed.request.target = target;

  std::optional<bool> connection_keep;
  bool length_seen = false, host_seen = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    // Checked before the field is added: the hundredth is accepted, the next one answers 431.
    if (parsed.request.headers.size() >= kMaxHeaderFields) return std::unexpected(431);
    // Only the first colon divides, so the value of "Host: localhost:80" keeps its port.
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::unexpected(400);
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::unexpected(400);
    std::string_view value = trim_blanks(line.substr(colon + 1));
    // The explicit length keeps the NUL in the search set; a plain literal would end before it.
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::unexpected(400);
    if (ascii_iequals(name, "Content-Length")) {
      // Two lengths, even equal ones, mean two parsers may disagree on where the body ends.
      if (length_seen || value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(400);
      length_seen = true;
      // Cannot throw: 18 digits stay below 2^64, and the digit check has ruled out the signs and
      // blanks stoull would accept.
      parsed.body_length = std::stoull(std::string(value));
    } else if (ascii_iequals(name, "Transfer-Encoding")) {
      // No client of ours sends a coded body, and skipping one would mean decoding it.
      return std::unexpected(400);
    } else if (ascii_iequals(name, "Host")) {
      if (host_seen) return std::unexpected(400);
      host_seen = true;
    } else if (ascii_iequals(name, "Connection")) {
      // "close" wins in either order: after it, value_or(true) keeps the stored false.
      if (has_token(value, "close")) connection_keep = false;
      else if (has_token(value, "keep-alive")) connection_keep = connection_keep.value_or(true);
    }
    parsed.request.headers.emplace_back(name, value);
  }
  // Without a deciding "Connection" field the version decides: 1.1 stays open, 1.0 closes.
  parsed.keep_alive = connection_keep.value_or(http11);
  return parsed;
}

}  // namespace velmor
