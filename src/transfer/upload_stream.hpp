// An encrypted upload posted while it is staged. The plaintext size and the track are known when
// the upload begins, so the encrypted object's size is too: the storage post starts at once and
// seals each chunk from the staging file as soon as its bytes have been appended, or, for a file
// handed over whole as a reader, from the reader itself as the post asks for bytes, with nothing
// staged. The post's last byte is held back until the upload is finished, so a cancelled or failed
// upload never stores an object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "bridge/app_handle.hpp"
#include "common/ids.hpp"
#include "common/secret_bytes.hpp"
#include "e2ee/track_file.hpp"
#include "transfer/storage.hpp"

namespace velmor {

// Counts what a post has sent and emits "upload-progress" once more than 256 KiB went since the
// last event and a second has passed, and at the end. Each event costs the program and the page
// about a millisecond: every 256 KiB alone, a slow link's upload would spend more on its events
// than on its bytes, and the page shows a change at most once a second anyway.
class UploadProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::uint64_t kStep = 262144;
  static constexpr std::chrono::milliseconds kInterval{1000};

  UploadProgress(AppHandle& app, std::string track_id, std::uint64_t total, Clock now = std::chrono::steady_clock::now)
      : app_(app), track_id_(std::move(track_id)), total_(total), now_(std::move(now)) {}
  void add(std::uint64_t bytes);

 private:
  AppHandle& app_;
  std::string track_id_;
  std::uint64_t total_;
  Clock now_;
  std::uint64_t sent_ = 0;
  std::uint64_t last_emitted_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_at_;
  bool ended_ = false;
};

// Reads the next plaintext bytes into `out`: how many, 0 at the end; fails with the text to show.
using PlainRead = std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)>;

struct StreamedFile {
  SecretBytes file_key;
  Uuid file_id;
  TrackLayout layout;
};

class UploadStream {
 public:
  struct Shared;
  struct Plan {
    std::filesystem::path staging;  // the plaintext, appended to by `append`
    std::uint64_t plaintext_size = 0;
    Uuid track;
    std::string track_text;   // for the progress events, as the caller wrote it
    StoragePost post;         // everything but the body
    // How the post is sent: to storage, unless a test reads the body itself.
    std::function<std::expected<void, StorageError>(const StoragePost&)> send = post_to_storage;
  };

  // Draws the file's key, id and nonce prefix and starts the post on the blocking pool.
  // The staging file must exist; `app.blocking` runs the post.
  static std::expected<std::shared_ptr<UploadStream>, std::string> start(AppHandle& app, Plan plan);
  ~UploadStream();

  const StreamedFile& file() const { return file_; }

  // Appends one body to the staging file. Refused when it goes past the announced size; any
  // failure stops the post.
  std::expected<void, std::string> append(std::span<const std::uint8_t> body);
  struct Failure {
    bool incomplete = false;  // bytes were missing, or an append had failed: the post was stopped
    StorageError storage{};   // otherwise: how the post ended
    std::optional<std::string> reader;  // why a reader handed over failed
  };
  // Hands the whole plaintext over as `read`, which the post then reads from, on its own thread,
  // as the link takes the bytes: nothing is staged, and the reader must end exactly at the
  // announced size. Only for an upload that has nothing appended; returns at once. A failure of
  // the reader stops the post, and `finish` tells it.
  std::expected<void, std::string> take_from(PlainRead read);
  // Lets the post send its last byte once every announced byte is staged (or read from the reader
  // handed over, which it waits for), and waits for its end.
  std::expected<void, Failure> finish();
  // Stops the post without storing anything; does not wait.
  void abort();

  UploadStream(const UploadStream&) = delete;
  UploadStream& operator=(const UploadStream&) = delete;

 private:
  UploadStream(std::shared_ptr<Shared> shared, StreamedFile file, std::filesystem::path staging)
      : shared_(std::move(shared)), file_(std::move(file)), staging_(std::move(staging)) {}

  std::shared_ptr<Shared> shared_;
  StreamedFile file_;
  std::filesystem::path staging_;
};

}  // namespace velmor
