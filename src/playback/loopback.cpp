/*
 * Answers a byte range of a token's stream with its plaintext, and sets up the server that does
 * so. handle_playback_request finds the entry, settles range and status, and reads the first block
 * itself; PlaybackBody supplies the rest while the sender works. A failed first read can therefore
 * still become a 502, while a later one can only surface as an error of the body.
 * start_playback_server routes "/d/" targets to the decoded handler and everything else here.
 */
#include "playback/loopback.hpp"

#include <cstdio>

#include "playback/decoded_route.hpp"
#include "playback/range.hpp"
#include "playback/read_ahead.hpp"
#include "playback/reader.hpp"

namespace velmor {
ServerResponse handle_playback_request(const ServerRequest& request, const PlaybackRegistry& registry,
                                       const std::shared_ptr<ReadAheadPool>& read_ahead,
                                       const std::string& page_origin) {
  std::string_view target = request.target;
  if (!target.starts_with("/s/")) return {.status = 404};
  std::string_view token = target.substr(3);
  token = token.substr(0, token.find('?'));
  EntryShare entry = registry.find(token);
  if (!entry) return {.status = 404};

  const std::uint64_t total = entry->size;
  ByteRange range{0, total};
  int status = 200;
  if (const std::string* value = request.field("Range")) {
    // A malformed value and a range past the end both come back as none, so both get 416 with the
    // stream's size.
    auto parsed = parse_range(*value, total);
    if (!parsed) return {.status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(total)}}};
    range = *parsed;
    status = 206;
  }

  // The first block ends where the chunk holding the start ends, so the answer to a seek waits for
  // one chunk's decryption, not two.
  std::uint64_t first_length = std::min(range.end - range.start, kFirstBlock - range.start % kFirstBlock);
  // A start at 2.5 times kFirstBlock reads at most half a block, so what follows begins on a
  // multiple of kFirstBlock.
  auto first = read_plain_slices(*entry, range.start, first_length);
  if (!first) {
    std::string line = "[playback] " + playback_error_text(first.error()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return {.status = 502};
  }

  // Only our own pages may read decrypted audio: a leaked stream URL is no use to another site.
  ServerResponse response{.status = status,
                          .headers = {{"Content-Type", entry->mime},
                                      {"Accept-Ranges", "bytes"},
                                      {"Access-Control-Allow-Origin", page_origin},
                                      {"Cache-Control", "no-store"}}};
  // The range's end is exclusive but the field's is inclusive: 0 to 1000 of 1000 bytes reads
  // "bytes 0-999/1000".
  if (status == 206) {
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                       std::to_string(range.end - 1) + "/" + std::to_string(total));
  }
  // Counted from the bytes really read, and before the call below moves them away.
  std::uint64_t after_first = range.start + plain_size(*first);
  response.body = std::make_unique<PlaybackBody>(read_ahead, entry, std::move(*first), after_first, range.end);
  response.length = range.end - range.start;
  return response;
}

std::expected<std::shared_ptr<PlaybackServer>, std::string> start_playback_server(std::string page_origin,
                                                                                  ServerOptions options,
                                                                                  DecoderLaunch decoders) {
  auto state = std::make_shared<PlaybackServer>();
  state->decoders = std::make_shared<PcmDecoders>(std::move(decoders));
  options.page_origin = page_origin;
  options.thread_name = "velmor-playback";
  // The handler captures the parts it needs, not `state`: `state` owns the server and the server
  // its handler, so a captured `state` would keep itself alive.
  auto server = HttpServer::bind_loopback(
      0, std::move(options),
      [registry = state->registry, decoders = state->decoders, read_ahead = state->read_ahead, page_origin](const ServerRequest& request) {
        if (request.target.starts_with("/d/")) return handle_decoded_request(request, *registry, *decoders, page_origin);
        return handle_playback_request(request, *registry, read_ahead, page_origin);
      });
  if (!server) return std::unexpected(server.error());
  state->port = (*server)->port();
  state->server = std::shared_ptr<HttpServer>(std::move(*server));
  return state;
}

}  // namespace velmor
