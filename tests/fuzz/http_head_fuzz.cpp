// The loopback server's request heads, read as the server reads a connection: head after head
// while the request keeps the connection alive, skipping each body. A head that parses holds no
// line break in any part, no "Transfer-Encoding", and the body length its one "Content-Length" says.
#include <charconv>

#include "common/http_head.hpp"
#include "fuzz_support.hpp"

using namespace velmor;

namespace {
bool clean(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto rest = fuzz::as_text(data, size);
  while (!rest.empty()) {
    auto end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    auto head = parse_request_head(rest.substr(0, end + 2));
    rest.remove_prefix(end + 4);
    if (!head) {
      fuzz::require(head.error() == 400 || head.error() == 431, "error is 400 or 431");
      break;
    }
    const auto& request = head->request;
    fuzz::require(!request.method.empty() && clean(request.method) && clean(request.target), "request line");
    fuzz::require(request.headers.size() <= kMaxHeaderFields, "field count");
    for (const auto& [name, value] : request.headers) {
      fuzz::require(!name.empty() && clean(name) && clean(value), "field");
      fuzz::require(!ascii_iequals(name, "transfer-encoding"), "no transfer-encoding");
    }
    if (const auto* length = request.field("content-length")) {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      fuzz::require(ec == std::errc() && p == length->data() + length->size() && n == head->body_length,
                    "body length is the field's");
    } else {
      fuzz::require(head->body_length == 0, "no body without a length");
    }
    if (!head->keep_alive || head->body_length > rest.size()) break;
    rest.remove_prefix(head->body_length);
  }
  return 0;
}
