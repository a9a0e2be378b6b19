/*
 * Gives large answers to the page either as an open file named by a token or in pieces over a
 * loopback HTTP server. For the second way, publishing stores the bytes or file under a fresh
 * token and returns JSON with the address; a server thread later finds the token, marks the piece
 * as read and streams it. Publishers and server threads share the map of held answers, so it is
 * used under the mutex, while the data is sent after the lock is released, through shared
 * pointers. Publishing needs a started server, as the address contains its port.
 */
#include "shell/raw_answers.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>

#include "common/encoding.hpp"
#include "bridge/reply.hpp"
#include "common/files.hpp"
#include "common/random.hpp"

namespace velmor {
namespace {

class BytesBody final : public ResponseBody {
 public:
  // The range must lie inside the bytes, as subspan does not check it; serve() refuses an offset
  // at or past the size and cuts the end to the size.
  BytesBody(std::shared_ptr<const Bytes> bytes, std::uint64_t at, std::uint64_t length)
      : bytes_(std::move(bytes)), at_(at), length_(length) {}
  std::expected<void, std::string> next(BodySlices& out) override {
    out.clear();
    if (!sent_) out.push_back(std::span<const std::uint8_t>(*bytes_).subspan(at_, length_));
    sent_ = true;
    return {};
  }

 private:
  std::shared_ptr<const Bytes> bytes_;
  std::uint64_t at_, length_;
  bool sent_ = false;
};

// Reads the file in pieces while they are sent; a file that shrank or fails cuts the answer.
class FileBody final : public ResponseBody {
 public:
  static constexpr std::size_t kPiece = 1 << 20;
  FileBody(std::shared_ptr<const FileDescriptor> file, std::uint64_t at, std::uint64_t end)
      : file_(std::move(file)), size_(end), at_(at) {}
  std::expected<void, std::string> next(BodySlices& out) override {
    out.clear();
    if (at_ >= size_) return {};
    // Two buffers in turn: the slices of the call before stay valid, as the sender may gather two.
    Bytes& buffer = buffers_[turn_ ^= 1];
    // The last read is cut to what is left: a range from 4 MiB to 5.5 MiB fills 1 MiB, then 0.5
    // MiB.
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - at_)));
    auto got = read_at(file_->get(), buffer, at_);
    if (!got) return std::unexpected(os_error_text(got.error()));
    // A short read moves on by what arrived, and the next call continues from there.
    at_ += *got;
    if (*got > 0) out.emplace_back(buffer.data(), *got);
    return {};
  }

 private:
  std::shared_ptr<const FileDescriptor> file_;
  std::uint64_t size_;  // where the body ends in the file
  std::uint64_t at_;
  Bytes buffers_[2];
  int turn_ = 0;
};

// 24 random bytes become 32 base64url characters without padding, so a token needs no escaping in
// an address and cannot contain the '?' that serve() cuts at.
std::string new_token() {
  std::array<std::uint8_t, 24> random{};
  fill_random(random);
  return base64url_encode(random);
}

}  // namespace

std::expected<HandedAnswer, std::string> handed_answer(std::span<const std::uint8_t> bytes) {
  auto fd = std::make_shared<FileDescriptor>(::memfd_create("velmor-answer", MFD_CLOEXEC));
  if (!*fd) return std::unexpected(os_error_text(errno));
  if (auto written = write_all(fd->get(), bytes); !written) return std::unexpected(os_error_text(written.error()));
  return HandedAnswer{.file = std::move(fd), .size = bytes.size(), .token = new_token()};
}

HandedAnswer handed_answer(std::shared_ptr<const FileDescriptor> file, std::uint64_t size) {
  return HandedAnswer{.file = std::move(file), .size = size, .token = new_token()};
}

std::string handed_answer_body(const HandedAnswer& answer) {
  return Json{{"token", answer.token}, {"size", answer.size}}.dump();
}

std::expected<std::unique_ptr<RawAnswers>, std::string> RawAnswers::start(std::string page_origin) {
  // The server's handler keeps a plain pointer to this object, so it lives on the heap and must
  // not move.
  std::unique_ptr<RawAnswers> answers(new RawAnswers());
  answers->page_origin_ = page_origin;
  auto server = HttpServer::bind_loopback(
      0,
      ServerOptions{.max_connections = 16, .workers = 4, .page_origin = std::move(page_origin), .require_origin = true,
                    .thread_name = "velmor-answers"},
      [raw = answers.get()](const ServerRequest& request) { return raw->serve(request); });
  if (!server) return std::unexpected(server.error());
  answers->server_ = std::move(*server);
  return answers;
}

// The server ends first, while the map and mutex that its handler uses still exist.
RawAnswers::~RawAnswers() { server_.reset(); }

std::string RawAnswers::publish(Bytes bytes, std::chrono::seconds lifetime) {
  auto size = bytes.size();
  return hold(Held{.bytes = std::make_shared<const Bytes>(std::move(bytes)), .size = size}, lifetime);
}

std::string RawAnswers::publish_file(std::shared_ptr<const FileDescriptor> file, std::uint64_t size,
                                     std::chrono::seconds lifetime) {
  return hold(Held{.file = std::move(file), .size = size}, lifetime);
}

std::string RawAnswers::hold(Held held, std::chrono::seconds lifetime) {
  std::string token = new_token();
  auto now = std::chrono::steady_clock::now();
  held.expires = now + lifetime;
  std::lock_guard lock(mutex_);
  // Lapsed answers are dropped when something new is published, so waiting() may still count some
  // until then.
  std::erase_if(held_, [&](const auto& item) { return item.second.expires <= now; });
  std::uint64_t size = held.size;
  // Rounds up: 5 MiB in pieces of 2 MiB gives three flags, for the offsets 0, 2097152 and 4194304.
  held.unread_count = (size + kAnswerPiece - 1) / kAnswerPiece;
  held.unread.assign(static_cast<std::size_t>(held.unread_count), true);
  held_[token] = std::move(held);
  return Json{{"address", origin() + "/r/" + token},
              {"size", size},
              {"piece", kAnswerPiece}}
      .dump();
}

std::size_t RawAnswers::waiting() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::string RawAnswers::origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

ServerResponse RawAnswers::serve(const ServerRequest& request) {
  // Even a refusal names the page's origin, or the page's fetch would fail without showing the
  // status.
  auto missing = [&] { return ServerResponse{.status = 404, .headers = {{"Access-Control-Allow-Origin", page_origin_}}}; };
  std::string_view target = request.target;
  if (!target.starts_with("/r/") || (request.method != "GET" && request.method != "HEAD")) return missing();
  target.remove_prefix(3);
  // "{token}?at={offset}", the offset in decimal; a bare token reads from the start.
  std::string_view token = target.substr(0, target.find('?'));
  std::uint64_t at = 0;
  if (token.size() < target.size()) {
    std::string_view query = target.substr(token.size() + 1);
    if (!query.starts_with("at=") || query.size() == 3 || query.size() > 23) return missing();
    for (char c : query.substr(3)) {
      if (c < '0' || c > '9') return missing();
      at = at * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  Held piece;
  {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    auto found = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      // CRYPTO_memcmp takes the same time wherever the bytes differ, and the loop goes on after a
      // match, so the time taken does not show how much of a token was right.
      bool same = it->first.size() == token.size() && CRYPTO_memcmp(it->first.data(), token.data(), token.size()) == 0;
      if (same) found = it;
    }
    if (found == held_.end()) return missing();
    if (found->second.expires <= now) {
      held_.erase(found);
      return missing();
    }
    // Past this check the index below lies inside `unread`, which has a flag for each started
    // piece.
    if (at >= found->second.size) return missing();
    Held& held = found->second;
    // These shared pointers keep the data alive for sending, even when the entry is erased just
    // below.
    piece = Held{.bytes = held.bytes, .file = held.file, .size = held.size};
    // Once every piece was read, an answer is gone; until then each read gives it a new lease.
    auto index = static_cast<std::size_t>(at / kAnswerPiece);
    // Reading a piece again must not lower the count twice, or the answer would go before the
    // other pieces were read.
    if (held.unread[index]) {
      held.unread[index] = false;
      --held.unread_count;
    }
    if (held.unread_count == 0) held_.erase(found);
    else held.expires = now + std::chrono::seconds(60);
  }
  std::uint64_t end = std::min(piece.size, at + kAnswerPiece);
  ServerResponse response{.status = 200,
                          .headers = {{"Content-Type", "application/octet-stream"},
                                      {"Access-Control-Allow-Origin", page_origin_},
                                      {"Cache-Control", "no-store"}}};
  response.length = end - at;
  if (piece.bytes) response.body = std::make_unique<BytesBody>(std::move(piece.bytes), at, end - at);
  else response.body = std::make_unique<FileBody>(std::move(piece.file), at, end);
  return response;
}

}  // namespace velmor
