#include "playback/decoded_route.hpp"

#include <cstdio>

namespace velmor {
namespace {

class BlockBody final : public ResponseBody {
 public:
  explicit BlockBody(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::expected<void, std::string> next(BodySlices& out) override {
    out.clear();
    if (!sent_) out.emplace_back(bytes_);
    sent_ = true;
    return {};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  bool sent_ = false;
};

}  // namespace

ServerResponse handle_decoded_request(const ServerRequest& request, const PlaybackRegistry& registry,
                                      PcmDecoders& decoders, const std::string& page_origin) {
  std::string_view target = request.target;
  if (!target.starts_with("/d/")) return {.status = 404};
  target.remove_prefix(3);
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return {.status = 400};
  std::string_view token = target.substr(0, mark);
  EntryShare entry = registry.find(token);
  if (!entry) return {.status = 404};
  auto parsed = parse_pcm_query(target.substr(mark + 1));
  if (!parsed) return {.status = 400};

  auto block = decoders.read(token, entry, *parsed);
  if (!block) {
    std::string line = "[playback] decoding failed: " + block.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Readable by our pages, so that the player can tell a file that is no audio from a lost server.
    return {.status = 502, .headers = {{"Access-Control-Allow-Origin", page_origin}, {"Cache-Control", "no-store"}}};
  }
  // Decoded audio is the stream's plaintext too: for our own pages only, and never kept.
  ServerResponse response{.status = 200,
                          .headers = {{"Content-Type", "application/octet-stream"},
                                      {"Access-Control-Allow-Origin", page_origin},
                                      {"Cache-Control", "no-store"}}};
  response.length = block->size();
  response.body = std::make_unique<BlockBody>(std::move(*block));
  return response;
}

}  // namespace velmor
