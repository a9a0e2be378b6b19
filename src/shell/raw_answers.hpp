// Large raw answers (whole audio files for folder sync) are handed to the page's web process as an
// open file, which the program's web-process extension reads into the page's buffer (HandedAnswer).
// A page without the extension gets them over a loopback HTTP connection instead of the ipc scheme,
// whose answers WebKit moves in small pieces through the main loop. The ipc answer then carries only the address and size of the bytes, which the page's
// bridge reads piece by piece, a few pieces at a time: WebKit queues what arrives ahead of every
// other message to the page, so a whole file in one answer would hold up the page's other calls.
// The page-side invoke still resolves with the bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/reply.hpp"
#include "common/http_server.hpp"

namespace velmor {

// The content type of an ipc answer whose body is the address of the real answer.
inline constexpr std::string_view kAnswerAddressType = "application/vnd.velmor.answer-address";
// The content type of an ipc answer whose bytes were handed to the page's web process in a memory
// file; the body is {"token", "size"}, and the page takes the bytes by the token.
inline constexpr std::string_view kAnswerHandedType = "application/vnd.velmor.answer-handed";
// The request field by which the page's bridge says it can take handed answers.
inline constexpr std::string_view kTakesHandedAnswers = "x-velmor-takes-handed-answers";
// Answers smaller than this go inline: the extra request would cost more than it saves.
inline constexpr std::size_t kInlineAnswerLimit = 256 * 1024;
// What one read of "/r/{token}?at={offset}" answers at most.
inline constexpr std::uint64_t kAnswerPiece = 2 << 20;

// A large raw answer handed to the page's web process as an open file that it reads itself, so the
// bytes pass neither WebKit's loaders nor the main loop.
struct HandedAnswer {
  std::shared_ptr<const FileDescriptor> file;
  std::uint64_t size = 0;  // the answer is the file's first `size` bytes
  std::string token;       // unguessable; names the answer to the page
};
// Bytes in memory go into a memory file first.
std::expected<HandedAnswer, std::string> handed_answer(std::span<const std::uint8_t> bytes);
HandedAnswer handed_answer(std::shared_ptr<const FileDescriptor> file, std::uint64_t size);
// The body of the ipc answer that names a handed answer: {"token", "size"}.
std::string handed_answer_body(const HandedAnswer& answer);

class RawAnswers {
 public:
  // Listens on 127.0.0.1; only requests from `page_origin` are answered.
  static std::expected<std::unique_ptr<RawAnswers>, std::string> start(std::string page_origin);
  ~RawAnswers();

  // Keeps `bytes` until they have been read to the end, or for `lifetime` after the last read, and
  // answers the ipc answer's body: {"address", "size", "piece"}.
  std::string publish(Bytes bytes, std::chrono::seconds lifetime = std::chrono::seconds(60));
  // The same for `size` bytes of an open file, read from the start while they are sent.
  std::string publish_file(std::shared_ptr<const FileDescriptor> file, std::uint64_t size,
                           std::chrono::seconds lifetime = std::chrono::seconds(60));
  std::size_t waiting() const;
  // "http://127.0.0.1:<port>", where the pages read what was published.
  std::string origin() const;

 private:
  struct Held {
    std::shared_ptr<const Bytes> bytes;  // or the file
    std::shared_ptr<const FileDescriptor> file;
    std::uint64_t size = 0;
    std::chrono::steady_clock::time_point expires;
    // The pieces not yet read: several are asked for at once, and may arrive in any order.
    std::vector<bool> unread;
    std::uint64_t unread_count = 0;
  };
  std::string hold(Held held, std::chrono::seconds lifetime);
  RawAnswers() = default;
  ServerResponse serve(const ServerRequest& request);

  std::string page_origin_;
  mutable std::mutex mutex_;
  std::map<std::string, Held> held_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace velmor
