#include "shell/raw_answers.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "common/encoding.hpp"
#include "common/files.hpp"
#include "platform/random.hpp"

namespace velmor {
namespace {

class WholeBody final : public ResponseBody {
 public:
  explicit WholeBody(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}
  std::expected<void, std::string> next(BodySlices& out) override {
    out.clear();
    if (!sent_) out.emplace_back(*bytes_);
    sent_ = true;
    return {};
  }

 private:
  std::shared_ptr<const Bytes> bytes_;
  bool sent_ = false;
};

// Reads the file in pieces while they are sent; a file that shrank or fails cuts the answer.
class FileBody final : public ResponseBody {
 public:
  static constexpr std::size_t kPiece = 1 << 20;
  FileBody(std::shared_ptr<const FileDescriptor> file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::expected<void, std::string> next(BodySlices& out) override {
    out.clear();
    if (at_ >= size_) return {};
    // Two buffers in turn: the slices of the call before stay valid, as the sender may gather two.
    Bytes& buffer = buffers_[turn_ ^= 1];
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - at_)));
    auto got = read_at(file_->get(), buffer, at_);
    if (!got) return std::unexpected(os_error_text(got.error()));
    at_ += *got;
    if (*got > 0) out.emplace_back(buffer.data(), *got);
    return {};
  }

 private:
  std::shared_ptr<const FileDescriptor> file_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  Bytes buffers_[2];
  int turn_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<RawAnswers>, std::string> RawAnswers::start(std::string page_origin) {
  std::unique_ptr<RawAnswers> answers(new RawAnswers());
  answers->page_origin_ = page_origin;
  auto server = HttpServer::bind_loopback(
      0,
      ServerOptions{.max_connections = 16, .workers = 2, .page_origin = std::move(page_origin), .require_origin = true,
                    .thread_name = "velmor-answers"},
      [raw = answers.get()](const ServerRequest& request) { return raw->serve(request); });
  if (!server) return std::unexpected(server.error());
  answers->server_ = std::move(*server);
  return answers;
}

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
  std::array<std::uint8_t, 24> random{};
  fill_random(random);
  std::string token = base64url_encode(random);
  auto now = std::chrono::steady_clock::now();
  held.expires = now + lifetime;
  std::lock_guard lock(mutex_);
  std::erase_if(held_, [&](const auto& item) { return item.second.expires <= now; });
  held_[token] = std::move(held);
  return "http://127.0.0.1:" + std::to_string(server_->port()) + "/r/" + token;
}

std::size_t RawAnswers::waiting() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

ServerResponse RawAnswers::serve(const ServerRequest& request) {
  std::string_view target = request.target;
  std::optional<Held> found;
  if (target.starts_with("/r/") && (request.method == "GET" || request.method == "HEAD")) {
    std::string_view token = target.substr(3);
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      bool same = it->first.size() == token.size() && CRYPTO_memcmp(it->first.data(), token.data(), token.size()) == 0;
      if (!same) continue;
      // Each answer is read once; an expired one is gone.
      if (it->second.expires > now) found = std::move(it->second);
      held_.erase(it);
      break;
    }
  }
  if (!found) return {.status = 404, .headers = {{"Access-Control-Allow-Origin", page_origin_}}};
  ServerResponse response{.status = 200,
                          .headers = {{"Content-Type", "application/octet-stream"},
                                      {"Access-Control-Allow-Origin", page_origin_},
                                      {"Cache-Control", "no-store"}}};
  response.length = found->size;
  if (found->bytes) response.body = std::make_unique<WholeBody>(std::move(found->bytes));
  else response.body = std::make_unique<FileBody>(std::move(found->file), found->size);
  return response;
}

}  // namespace velmor
