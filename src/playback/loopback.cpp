#include "playback/loopback.hpp"

#include <cstdio>

#include "playback/detached_thread.hpp"
#include "playback/range.hpp"
#include "playback/reader.hpp"

namespace velmor {
namespace {

bool is_range_field(std::string_view name) {
  constexpr std::string_view kRange = "range";
  if (name.size() != kRange.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRange[i]) return false;
  }
  return true;
}

}  // namespace

ServerResponse handle_playback_request(const ServerRequest& request, const PlaybackRegistry& registry) {
  std::string_view target = request.target;
  if (!target.starts_with("/s/")) return {.status = 404};
  std::string_view token = target.substr(3);
  token = token.substr(0, token.find('?'));
  EntryShare entry = registry.find(token);
  if (!entry) return {.status = 404};

  const std::uint64_t total = entry->size;
  ByteRange range{0, total};
  int status = 200;
  for (const auto& [name, value] : request.headers) {
    if (!is_range_field(name)) continue;
    auto parsed = parse_range(value, total);
    if (!parsed) return {.status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(total)}}};
    range = *parsed;
    status = 206;
    break;
  }

  auto first = read_plain_range(*entry, range.start, std::min(range.end - range.start, kFirstBlock));
  if (!first) {
    std::string line = "[playback] " + playback_error_text(first.error()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return {.status = 502};
  }

  ServerResponse response{.status = status,
                        .headers = {{"Content-Type", entry->mime},
                                    {"Accept-Ranges", "bytes"},
                                    {"Access-Control-Allow-Origin", "*"},
                                    {"Cache-Control", "no-store"}}};
  if (status == 206) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                       std::to_string(range.end - 1) + "/" + std::to_string(total));
  }
  std::uint64_t after_first = range.start + first->size();
  response.body = std::make_unique<PlaybackBody>(entry, std::move(*first), after_first, range.end);
  response.length = range.end - range.start;
  return response;
}

void accept_playback_requests(std::unique_ptr<HttpServer> server, std::shared_ptr<PlaybackRegistry> registry) {
  for (;;) {
    auto next = server->next();
    if (!next) return;
    std::shared_ptr<PendingRequest> pending = std::move(*next);
    // A request whose thread cannot start is dropped with its connection.
    (void)start_detached([pending, registry] {
      pending->respond(handle_playback_request(pending->request(), *registry));
    });
  }
}

std::expected<std::shared_ptr<PlaybackServer>, std::string> start_playback_server() {
  auto server = HttpServer::bind_loopback(0);
  if (!server) return std::unexpected(server.error());
  auto state = std::make_shared<PlaybackServer>();
  state->port = (*server)->port();
  auto registry = state->registry;
  // The thread owns the server; nothing stops it, and it ends with the process.
  auto owned = std::make_shared<std::unique_ptr<HttpServer>>(std::move(*server));
  auto started = start_detached([owned, registry] { accept_playback_requests(std::move(*owned), registry); },
                                "velmor-playback");
  if (!started) return std::unexpected(started.error());
  return state;
}

}  // namespace velmor
