/*
 * Streams an HTTP body into a temporary file and renames it over the destination once it is
 * complete. http_send drives the work through two handlers: the head handler checks the status and
 * creates the file, the data handler feeds PartFile, which writes in whole blocks. The handlers
 * leave their reason for stopping in locals of download_to_file, which are read before http_send's
 * own result. After that the order is flush, close, length check, rename; a return before the
 * rename lets PartFile's destructor delete the temporary file.
 */
#include "transfer/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "common/encoding.hpp"
#include "common/files.hpp"
#include "platform/http_client.hpp"
#include "common/random.hpp"

namespace velmor {
namespace {

constexpr int kMaxRedirects = 10;

std::unexpected<DownloadError> io_failure(std::string text) {
  return std::unexpected(DownloadError{.kind = DownloadError::Io, .detail = std::move(text)});
}

// "Content-Length" as an unsigned decimal number; 0 when absent or anything else.
std::uint64_t expected_length(const HttpResponseHead& head) {
  const std::string* value = head.header("content-length");
  // The largest 64-bit value has 20 digits, so anything longer cannot be a usable length.
  if (!value || value->empty() || value->size() > 20) return 0;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161 a digit of 5 still fits,
    // giving exactly UINT64_MAX, while a 6 makes the limit one smaller than n and returns 0.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

// The destination's name with its extension replaced by a random tag and "part", so that two
// downloads of one track never write the same temporary file.
std::filesystem::path temporary_for(const std::filesystem::path& destination) {
  std::array<std::uint8_t, 4> tag{};
  fill_random(tag);
  std::string name = destination.filename().string();
  auto dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  // "song.flac" becomes "song.", the tag in hex and ".part". It stays in the destination's folder
  // because rename cannot cross file systems.
  return destination.parent_path() / (name + "." + hex_encode(tag) + ".part");
}

// The temporary file and the bytes waiting to go into it.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) { buffer_.reserve(kDownloadBlock); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    // Only a file this object created is removed: when open fails because the name is taken, that
    // file belongs to someone else. After a successful rename the path is no longer ours either.
    if (!kept_ && created_) ::unlink(path_.c_str());
  }

  std::optional<std::string> create() {
    // O_EXCL makes an existing name an error instead of writing into that file.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return os_error_text(errno);
    created_ = true;
    return std::nullopt;
  }

  // Appends to the block; each full block goes to disk, then `after_block` runs.
  std::expected<void, std::string> add(std::span<const std::uint8_t> data, const std::function<void()>& after_block) {
    while (!data.empty()) {
      // With 262000 bytes waiting and 1000 arriving, 144 complete the block and go to disk, and
      // 856 wait for the next round. A full buffer is flushed at once, so there is always room
      // here and the loop always advances.
      std::size_t n = std::min(data.size(), kDownloadBlock - buffer_.size());
      buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data = data.subspan(n);
      if (buffer_.size() == kDownloadBlock) {
        if (auto err = flush()) return std::unexpected(*err);
        after_block();
      }
    }
    return {};
  }

  std::optional<std::string> flush() {
    if (auto written = write_all(fd_, buffer_); !written) return os_error_text(written.error());
    // Counted only after a successful write, so written() never includes bytes still in the
    // buffer.
    written_ += buffer_.size();
    buffer_.clear();
    return std::nullopt;
  }

  // On disk before it may replace an earlier copy, so a crash never leaves a short file in its place.
  std::optional<std::string> close() {
    int fd = fd_;
    // Cleared first so that the destructor cannot close the same number again, which by then might
    // belong to another file. The descriptor is closed even when fsync fails, and the fsync error
    // is the one reported.
    fd_ = -1;
    int e = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    return e == 0 ? std::nullopt : std::optional(os_error_text(e));
  }

  std::optional<std::string> move_to(const std::filesystem::path& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) return os_error_text(errno);
    kept_ = true;
    sync_parent_folder(destination);
    return std::nullopt;
  }

  std::uint64_t written() const { return written_; }
  bool pending() const { return !buffer_.empty(); }

 private:
  std::filesystem::path path_;
  std::vector<std::uint8_t> buffer_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
  std::uint64_t written_ = 0;
};

}  // namespace

std::expected<std::uint64_t, DownloadError> download_to_file(const std::string& url,
                                                             const std::filesystem::path& destination,
                                                             const DownloadProgress& progress,
                                                             std::chrono::milliseconds timeout) {
  PartFile part(temporary_for(destination));
  long refused_status = 0;
  std::optional<std::string> file_error;
  std::uint64_t total = 0;
  std::uint64_t last_event = 0;
  auto after_block = [&] {
    // Two blocks make exactly 524288 bytes, which is not more than the step, so during a long body
    // an event follows every third block, first at 786432.
    if (part.written() - last_event > kDownloadProgressStep) {
      if (progress) progress(part.written(), total);
      last_event = part.written();
    }
  };

  HttpResponseHandlers handlers{
      [&](const HttpResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
          refused_status = head.status;
          return false;
        }
        total = expected_length(head);
        file_error = part.create();
        return !file_error;
      },
      [&](std::span<const std::uint8_t> data) {
        auto added = part.add(data, after_block);
        if (!added) file_error = added.error();
        return added.has_value();
      }};
  HttpRequest request{.url = url, .timeout = timeout, .max_redirects = kMaxRedirects};
  auto status = http_send(request, handlers);
  // A handler that stopped the transfer may also make http_send report a failure, so the handler's
  // own, more exact reason is looked at first.
  if (refused_status != 0)
    return std::unexpected(DownloadError{.kind = DownloadError::Refused, .status = refused_status});
  if (file_error) return io_failure(std::move(*file_error));
  if (!status)
    return std::unexpected(DownloadError{.kind = DownloadError::NoAnswer, .detail = status.error().description});

  // The last part of a body rarely fills a block: of 600000 bytes, two blocks are already written
  // and 75712 still wait here.
  if (part.pending()) {
    if (auto err = part.flush()) return io_failure(std::move(*err));
    after_block();
  }
  if (auto err = part.close()) return io_failure(std::move(*err));
  // Compared only after the flush, when written() covers the whole body. A total of 0 means the
  // length is unknown and skips the check.
  if (total != 0 && total != part.written()) return std::unexpected(DownloadError{.kind = DownloadError::Unfinished});
  if (auto err = part.move_to(destination)) return io_failure(std::move(*err));
  // Gives the written size as the total too, so the last event shows completion even when no
  // length was announced.
  if (progress) progress(part.written(), part.written());
  return part.written();
}

}  // namespace velmor
