#include "transfer/upload_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/files.hpp"
#include "common/random.hpp"

namespace velmor {
namespace {

constexpr std::uint64_t kBatchChunks = 8;

std::expected<void, int> pread_full(int fd, std::uint8_t* out, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // The bytes were appended before they were announced: a shorter file was cut behind our back.
    if (n == 0) return std::unexpected(EIO);
    out += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

void UploadProgress::add(std::uint64_t bytes) {
  sent_ += bytes;
  // The client stops asking once it has the whole sized body, so the end is marked when the last
  // byte is read rather than on a read that finds nothing more.
  bool at_end = sent_ == total_ && !ended_;
  if (!at_end) {
    if (sent_ - last_emitted_ <= kStep) return;
    auto now = now_();
    if (last_at_ && now - *last_at_ < kInterval) return;
    last_at_ = now;
  }
  last_emitted_ = sent_;
  ended_ = ended_ || at_end;
  if (!app_.events) return;
  Json payload = Json::object();
  payload["trackId"] = track_id_;
  payload["sent"] = sent_;
  payload["total"] = total_;
  app_.events->emit("upload-progress", payload);
}

struct UploadStream::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t staged = 0;  // plaintext bytes appended and announced to the post, or read by it
  bool finishing = false;    // every byte is staged and the upload was finished
  bool stopped = false;
  // The whole plaintext as a reader, which the post reads from instead of the staging file.
  std::shared_ptr<PlainRead> reader;
  bool drained = false;  // the reader gave every byte and ended there
  std::optional<std::string> reader_failure;
  std::optional<std::expected<void, StorageError>> result;  // the post's end
};

namespace {

// The post's body: the header, then each chunk sealed once the bytes it covers are staged.
class SealingSource {
 public:
  SealingSource(std::shared_ptr<UploadStream::Shared> shared, int fd, std::span<const std::uint8_t> key,
                const TrackHeader& header, const Uuid& track, UploadProgress progress,
                std::chrono::steady_clock::time_point deadline)
      : shared_(std::move(shared)),
        fd_(fd),
        cipher_(key, header, track),
        layout_(header.layout),
        total_(header.layout.file_size()),
        progress_(std::move(progress)),
        deadline_(deadline) {
    buffer_.assign(header.bytes.begin(), header.bytes.end());
    buffer_.reserve(kBatchChunks * (kTrackChunkSize + kChunkTagSize));
  }
  ~SealingSource() { ::close(fd_); }

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) {
    if (at_ == buffer_.size()) {
      if (next_ == layout_.chunk_count()) return 0;
      // Whole chunks that fit are sealed straight into the client's buffer, saving a copy of every
      // byte; the last chunk always goes through our own, where its last byte is held back.
      if (next_ + 1 < layout_.chunk_count() && out.size() >= sealed_size(next_)) {
        auto sealed = seal_next(out.data(), out.size(), layout_.chunk_count() - 1);
        if (!sealed) return std::unexpected(sealed.error());
        sent_ += *sealed;
        progress_.add(*sealed);
        return *sealed;
      }
      if (auto filled = refill(); !filled) return std::unexpected(filled.error());
    }
    std::size_t n = std::min(out.size(), buffer_.size() - at_);
    // Without its last byte the object is never complete, so storage keeps nothing of an upload
    // that is cancelled or fails before it is finished.
    if (sent_ + n == total_) {
      if (auto released = wait([&] { return shared_->finishing; }); !released) return std::unexpected(released.error());
    }
    std::memcpy(out.data(), buffer_.data() + at_, n);
    at_ += n;
    sent_ += n;
    progress_.add(n);
    return n;
  }

 private:
  template <class Ready>
  std::expected<void, std::string> wait(Ready ready) {
    std::unique_lock lock(shared_->mutex);
    bool woke = shared_->changed.wait_until(lock, deadline_, [&] { return shared_->stopped || ready(); });
    if (shared_->stopped) return std::unexpected(std::string("the upload was stopped"));
    if (!woke) return std::unexpected(std::string("the time limit was reached"));
    return {};
  }

  std::uint64_t plain_end(std::uint64_t chunk) const {
    return std::min<std::uint64_t>(layout_.plaintext_size, (chunk + 1) * std::uint64_t{layout_.chunk_size});
  }

  // Stops the post, and tells the reader's caller why.
  std::unexpected<std::string> reader_failed(std::string text) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->reader_failure) shared_->reader_failure = text;
    shared_->stopped = true;
    shared_->changed.notify_all();
    return std::unexpected(std::move(text));
  }

  std::expected<void, std::string> read_exactly(PlainRead& read, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
      auto got = read(std::span(out, size));
      if (!got) return reader_failed(got.error());
      if (*got == 0) return reader_failed("The file ended before its announced size");
      out += *got;
      size -= *got;
    }
    return {};
  }

  std::size_t sealed_size(std::uint64_t chunk) const { return layout_.chunk_plain_size(chunk) + kChunkTagSize; }

  // How many chunks from next_ are sealed at once: at most kBatchChunks, none past `end` (a chunk
  // index) nor past `ready` plaintext bytes, and all within `room` bytes; at least the first,
  // which the caller made sure fits and is ready.
  std::uint64_t batch_end(std::uint64_t end, std::uint64_t ready, std::size_t room) const {
    std::uint64_t last = next_;
    std::size_t size = 0;
    while (last < end && last - next_ < kBatchChunks && (last == next_ || plain_end(last) <= ready) &&
           size + sealed_size(last) <= room) {
      size += sealed_size(last);
      ++last;
    }
    return last;
  }

  // The next chunks read from the reader and sealed where they are read, into `out`. After the
  // file's last chunk the reader must be at its end.
  std::expected<std::size_t, std::string> seal_from(PlainRead& read, std::uint8_t* out, std::uint64_t last) {
    std::size_t at = 0;
    std::uint64_t plain_read = 0;
    for (std::uint64_t i = next_; i < last; ++i) {
      std::size_t plain = layout_.chunk_plain_size(i);
      if (auto got = read_exactly(read, out + at, plain); !got) return std::unexpected(got.error());
      cipher_.seal(i, std::span(out + at, plain), out + at);
      at += plain + kChunkTagSize;
      plain_read += plain;
    }
    if (last == layout_.chunk_count()) {
      std::uint8_t extra = 0;
      auto end = read(std::span(&extra, 1));
      if (!end) return reader_failed(end.error());
      if (*end != 0) return reader_failed("The file is longer than its announced size");
    }
    {
      std::lock_guard lock(shared_->mutex);
      shared_->staged += plain_read;
      shared_->drained = last == layout_.chunk_count();
      shared_->changed.notify_all();
    }
    next_ = last;
    return at;
  }

  // The next chunks, no further than chunk `end`, sealed into `out` (`room` bytes, which hold the
  // first of them) once the bytes they cover are staged or as the reader handed over gives them.
  // Each chunk's plaintext is read where its sealed form goes, and sealed in place.
  std::expected<std::size_t, std::string> seal_next(std::uint8_t* out, std::size_t room, std::uint64_t end) {
    std::uint64_t staged = 0;
    std::shared_ptr<PlainRead> reader;
    if (auto ready = wait([&] {
          staged = shared_->staged;
          reader = shared_->reader;
          // An empty file's only chunk is ready from the start: it waits for the reader or the
          // finish, or a reader handed over later would never be read to its end.
          return reader || (staged >= plain_end(next_) && (plain_end(next_) > 0 || shared_->finishing));
        });
        !ready)
      return std::unexpected(ready.error());
    if (reader) return seal_from(*reader, out, batch_end(end, layout_.plaintext_size, room));
    std::uint64_t last = batch_end(end, staged, room);
    std::size_t at = 0;
    for (std::uint64_t i = next_; i < last; ++i) {
      std::size_t plain = layout_.chunk_plain_size(i);
      if (auto got = pread_full(fd_, out + at, plain, i * std::uint64_t{layout_.chunk_size}); !got)
        return std::unexpected(os_error_text(got.error()));
      cipher_.seal(i, std::span(out + at, plain), out + at);
      at += plain + kChunkTagSize;
    }
    next_ = last;
    return at;
  }

  // The next chunks into our own buffer, from which the client is given them.
  std::expected<void, std::string> refill() {
    std::size_t room = 0;
    for (std::uint64_t i = next_; i < layout_.chunk_count() && i - next_ < kBatchChunks; ++i) room += sealed_size(i);
    buffer_.resize(room);
    auto sealed = seal_next(buffer_.data(), room, layout_.chunk_count());
    if (!sealed) return std::unexpected(sealed.error());
    buffer_.resize(*sealed);
    at_ = 0;
    return {};
  }

  std::shared_ptr<UploadStream::Shared> shared_;
  int fd_;
  ChunkCipher cipher_;
  TrackLayout layout_;
  std::uint64_t total_;
  UploadProgress progress_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
  std::uint64_t next_ = 0;  // the next chunk to seal
  std::uint64_t sent_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<UploadStream>, std::string> UploadStream::start(AppHandle& app, Plan plan) {
  TrackLayout layout{.chunk_size = kTrackChunkSize, .plaintext_size = plan.plaintext_size};
  // The nonce holds the chunk index in 32 bits.
  if (layout.chunk_count() > (std::uint64_t{1} << 32)) return std::unexpected(os_error_text(EFBIG));
  int fd = ::open(plan.staging.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));

  StreamedFile file{.file_key = SecretBytes(kAesKeySize), .file_id = Uuid::random(), .layout = layout};
  std::array<std::uint8_t, kNoncePrefixSize> prefix{};
  fill_random(prefix);
  fill_random(file.file_key.span());
  TrackHeader header = TrackHeader::make(layout, file.file_id, prefix);

  auto shared = std::make_shared<Shared>();
  auto deadline = std::chrono::steady_clock::now() + plan.post.timeout;
  auto source = std::make_shared<SealingSource>(shared, fd, file.file_key.span(), header, plan.track,
                                                UploadProgress(app, plan.track_text, layout.file_size()), deadline);
  StoragePost post = std::move(plan.post);
  post.size = layout.file_size();
  post.body = [source](std::span<std::uint8_t> out) { return source->read(out); };
  app.blocking->spawn([shared, post = std::move(post), send = std::move(plan.send)] {
    auto posted = send(post);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(posted);
    shared->changed.notify_all();
  });
  return std::shared_ptr<UploadStream>(new UploadStream(std::move(shared), std::move(file), std::move(plan.staging)));
}

UploadStream::~UploadStream() { abort(); }

std::expected<void, std::string> UploadStream::append(std::span<const std::uint8_t> body) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped || shared_->finishing) return std::unexpected(std::string("The upload was stopped"));
    if (shared_->reader) return std::unexpected(std::string("The upload's file was handed over whole"));
    if (body.size() > file_.layout.plaintext_size - shared_->staged) {
      shared_->stopped = true;
      shared_->changed.notify_all();
      return std::unexpected(std::string("The slice goes past the end of the upload"));
    }
  }
  if (auto appended = append_to_file(staging_, body); !appended) {
    abort();
    return std::unexpected(os_error_text(appended.error()));
  }
  std::lock_guard lock(shared_->mutex);
  shared_->staged += body.size();
  shared_->changed.notify_all();
  return {};
}

std::expected<void, std::string> UploadStream::take_from(PlainRead read) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopped || shared_->finishing) return std::unexpected(std::string("The upload was stopped"));
  if (shared_->reader || shared_->staged != 0)
    return std::unexpected(std::string("The upload's file was handed over already"));
  shared_->reader = std::make_shared<PlainRead>(std::move(read));
  shared_->changed.notify_all();
  return {};
}

std::expected<void, UploadStream::Failure> UploadStream::finish() {
  std::unique_lock lock(shared_->mutex);
  // A file handed over whole may still be on its way: the last byte goes the moment it is read.
  if (shared_->reader)
    shared_->changed.wait(lock, [&] { return shared_->stopped || shared_->drained || shared_->result.has_value(); });
  if (shared_->reader_failure) return std::unexpected(Failure{.incomplete = true, .reader = *shared_->reader_failure});
  // A post that already failed says why, rather than that bytes are missing.
  if (shared_->result && !*shared_->result && !shared_->stopped)
    return std::unexpected(Failure{.storage = shared_->result->error()});
  if (shared_->staged != file_.layout.plaintext_size || shared_->stopped) {
    shared_->stopped = true;
    shared_->changed.notify_all();
    return std::unexpected(Failure{.incomplete = true});
  }
  shared_->finishing = true;
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->result.has_value(); });
  if (!*shared_->result) return std::unexpected(Failure{.storage = shared_->result->error()});
  return {};
}

void UploadStream::abort() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
  shared_->changed.notify_all();
}

}  // namespace velmor
