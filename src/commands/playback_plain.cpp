/*
 * Opens an unencrypted remote track by requesting a single byte, learning the full size from the
 * response head, and making an entry from the URL and that size. The URL is held against the
 * allowed origin before a request goes out. The handler ends the transfer itself once the head is
 * read, so that particular error kind counts as success.
 */
#include "commands/playback_plain.hpp"

#include <charconv>

#include "platform/http_client.hpp"
#include "platform/uptime.hpp"

namespace velmor {
namespace {

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t v = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is no digit, so the end must be checked too:
  // "12a" is refused. So are "-1", "+1" and a number too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) return std::nullopt;
  value.remove_prefix(unit.size());
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = value.substr(0, slash);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = whole_number(range.substr(0, dash)), last = whole_number(range.substr(dash + 1));
  auto total = whole_number(value.substr(slash + 1));
  // "bytes 0-0/1234" passes with 0, 0 and 1234. "bytes 0-5/5" fails, since the last byte's index
  // must be below the total; a total of 0 can never pass.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return total;
}

bool url_under_origin(std::string_view url, std::string_view origin) {
  return !origin.empty() && url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/';
}

std::expected<std::shared_ptr<PlaybackEntry>, std::string> open_plain_remote(const std::string& url,
                                                                            std::string_view allowed_origin,
                                                                            std::string mime) {
  if (!url_under_origin(url, allowed_origin)) return std::unexpected("Only the backend's tracks play from an address.");
  std::optional<std::uint64_t> size;
  long status = 0;
  HttpRequest request{.url = url,
                      .headers = {{"Range", "bytes=0-0"}},
                      .timeout = std::chrono::seconds(30),
                      .max_redirects = 10};
  HttpResponseHandlers handlers{
      .on_head =
          [&](const HttpResponseHead& head) {
            status = head.status;
            // In a 206 answer Content-Length counts only the part sent, one byte here, so the
            // total has to come from Content-Range. A 200 means the range was ignored, and the
            // length is the whole object's.
            if (status == 206) {
              if (const auto* range = head.header("content-range")) size = content_range_total(*range);
            } else if (status == 200) {
              if (const auto* length = head.header("content-length")) size = whole_number(*length);
            }
            // Only the head is wanted.
            return false;
          },
      .on_body = [](std::span<const std::uint8_t>) { return false; },
  };
  auto sent = http_send(request, handlers);
  if (!sent && sent.error().kind != HttpError::Kind::stopped) return std::unexpected("Couldn't reach the track: " + sent.error().description);
  // Status 0 means that no head arrived. A status such as 204 passes here but leaves `size` empty,
  // so the next check refuses it.
  if (status >= 400 || status == 0) return std::unexpected("The track's address answered with status " + std::to_string(status) + ".");
  if (!size || *size == 0) return std::unexpected("The track's address gave no size.");
  auto entry = std::make_shared<PlaybackEntry>();
  entry->source = RemoteSource{url};
  entry->size = *size;
  entry->mime = std::move(mime);
  entry->created = uptime_now();
  return entry;
}

}  // namespace velmor
