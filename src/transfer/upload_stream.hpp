// An encrypted upload posted while it is staged. The plaintext size and the track are known when
// the upload begins, so the encrypted object's size is too: the storage post starts at once and
// seals each chunk from the staging file as soon as its bytes have been appended. The post's last
// byte is held back until the upload is finished, so a cancelled or failed upload never stores an
// object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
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

// Counts what a post has sent and emits "upload-progress" after every 256 KiB and at the end.
class UploadProgress {
 public:
  UploadProgress(AppHandle& app, std::string track_id, std::uint64_t total)
      : app_(app), track_id_(std::move(track_id)), total_(total) {}
  void add(std::uint64_t bytes);

 private:
  AppHandle& app_;
  std::string track_id_;
  std::uint64_t total_;
  std::uint64_t sent_ = 0;
  std::uint64_t last_emitted_ = 0;
  bool ended_ = false;
};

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
  };
  // Lets the post send its last byte once every announced byte is staged, and waits for its end.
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
