// Signed URLs and redirect targets the backend hands out, and the storage address built from the
// backend's base URL: an accepted address is https, or http to this computer only, and holds
// nothing that could end a header line; the object path travels percent-encoded and decodes back
// to itself under the bucket's prefix.
#include <arpa/inet.h>

#include <cctype>

#include "fuzz_support.hpp"
#include "platform/http_client.hpp"
#include "transfer/storage.hpp"

using namespace velmor;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of a plain "http://host[:port][/...]" address, when its authority holds nothing but
// host name characters; none otherwise (the check below then leaves it to the parser).
std::optional<std::string> plain_http_host(std::string_view url) {
  if (!lower(url.substr(0, 7)).starts_with("http://")) return std::nullopt;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") !=
                               std::string_view::npos)
    return std::nullopt;
  return lower(authority.substr(0, authority.find(':')));
}

// "localhost", or an IPv4 address in 127/8 in any form inet_aton reads ("127.1", "0x7f.0.0.1"):
// the URL parser writes such shorthand out in full before the host is checked.
bool is_loopback_name(const std::string& host) {
  if (host == "localhost") return true;
  in_addr address{};
  return ::inet_aton(host.c_str(), &address) != 0 && (ntohl(address.s_addr) >> 24) == 127;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);

  if (is_transfer_url(text)) {
    for (unsigned char c : text) fuzz::require(c > 0x20 && c != 0x7f, "no control character or space");
    std::string scheme = lower(text.substr(0, text.find(':')));
    fuzz::require(scheme == "https" || scheme == "http", "https or http");
    if (auto host = plain_http_host(text)) fuzz::require(is_loopback_name(*host), "plain http only to this computer");
  }

  // "<base>\n<object path>" as the storage post builds its address.
  auto cut = text.find('\n');
  if (cut == std::string_view::npos) return 0;
  StorageTarget target{std::string(text.substr(0, cut)), "key", "token"};
  if (!check_storage_target(target)) return 0;
  std::string path(text.substr(cut + 1));
  std::string url = storage_object_url(target.supabase_url, path);
  fuzz::require(is_transfer_url(url), "the object's address is a transfer address");
  std::string base = target.supabase_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string prefix = base + "/storage/v1/object/tracks/";
  fuzz::require(url.starts_with(prefix), "under the bucket");
  std::string decoded;
  for (std::size_t i = prefix.size(); i < url.size(); ++i) {
    char c = url[i];
    fuzz::require(c != '?' && c != '#' && c != '\\', "the path stays a path");
    if (c != '%') {
      decoded += c;
      continue;
    }
    fuzz::require(i + 2 < url.size() && hex_value(url[i + 1]) >= 0 && hex_value(url[i + 2]) >= 0, "whole escapes");
    decoded += static_cast<char>(hex_value(url[i + 1]) * 16 + hex_value(url[i + 2]));
    i += 2;
  }
  fuzz::require(decoded == path, "the path decodes to itself");
  return 0;
}
