#include "playback/reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <limits>

#include "common/files.hpp"
#include "common/worker_pool.hpp"
#include "platform/http_client.hpp"

namespace velmor {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... F>
Overload(F...) -> Overload<F...>;

// A local file opened at the first read of a range and kept for the rest of it.
using OpenFile = std::optional<FileDescriptor>;

// Reads into `out`, reusing its storage; `out` ends up holding exactly the bytes read.
std::expected<void, PlaybackError> read_local(const std::filesystem::path& path, std::uint64_t offset,
                                              std::uint64_t length, Bytes& out, OpenFile& file) {
  if (!file) {
    file.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!*file) {
      int error = errno;
      file.reset();
      return std::unexpected(PlaybackIoError{os_error_text(error)});
    }
  }
  // Storage already long enough is read into as it is: clearing it first would cost as much again.
  if (out.size() < length) out.resize(static_cast<std::size_t>(length));
  auto read = read_at(file->get(), std::span(out).first(static_cast<std::size_t>(length)), offset);
  if (!read) return std::unexpected(PlaybackIoError{os_error_text(read.error())});
  out.resize(*read);
  return {};
}

std::expected<void, PlaybackError> read_remote(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                               Bytes& out) {
  if (!is_transfer_url(url))
    return std::unexpected(PlaybackFetchError{"the address must be https, or http to this computer"});
  HttpRequest request{.url = url,
                      .headers = {{"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)}},
                      .timeout = std::chrono::seconds(60),
                      .max_redirects = 10};
  out.clear();
  long error_status = 0;
  bool head_seen = false;
  HttpResponseHandlers handlers{
      .on_head =
          [&](const HttpResponseHead& head) {
            head_seen = true;
            if (head.status >= 400) {
              error_status = head.status;
              return false;
            }
            return true;
          },
      .on_body =
          [&](std::span<const std::uint8_t> data) {
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), length - out.size()));
            out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
            // A longer body is cut: stop as soon as the range is in.
            return out.size() < length;
          },
  };
  auto sent = http_send(request, handlers);
  if (error_status) return std::unexpected(PlaybackFetchError{"the server answered with status " + std::to_string(error_status)});
  if (!sent) {
    if (sent.error().kind == HttpError::Kind::stopped) return {};
    if (head_seen) return std::unexpected(PlaybackIoError{sent.error().description});
    return std::unexpected(PlaybackFetchError{sent.error().description});
  }
  return {};
}

std::expected<void, PlaybackError> fetch_into(const PlaybackSource& source, std::uint64_t offset,
                                              std::uint64_t length, Bytes& out, OpenFile& file) {
  // Offsets beyond what a file position can hold read as the end of the source.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - length) {
    out.clear();
    return {};
  }
  return std::visit(Overload{
                        [&](const RemoteSource& s) { return read_remote(s.url, offset, length, out); },
                        [&](const LocalSource& s) { return read_local(s.path, offset, length, out, file); },
                    },
                    source);
}

// Remote batches hold up to 16 chunks, and never more sealed bytes than 16 chunks of the usual
// 64 KiB: a header with larger chunks gets fewer per request, not a larger buffer.
constexpr std::uint64_t kRemoteBatchBytes = kRemoteBatchChunks * (kTrackChunkSize + kChunkTagSize);

// Fetches, opens and caches the batch that begins at chunk k; answers chunk k.
std::expected<ChunkBuffer, PlaybackError> fill_from_batch(const PlaybackEntry& entry, std::uint64_t k,
                                                          OpenFile& file) {
  const StreamEncryption& enc = *entry.encryption;
  const TrackLayout& layout = enc.header.layout;
  const std::uint64_t n = layout.chunk_count();
  std::uint64_t count = 1;
  if (std::holds_alternative<RemoteSource>(entry.source)) {
    std::uint64_t per_request = std::max<std::uint64_t>(1, kRemoteBatchBytes / (layout.chunk_size + kChunkTagSize));
    count = std::min({kRemoteBatchChunks, per_request, n - k});
  }
  const std::uint64_t b = k + count;
  const std::uint64_t start = layout.chunk_offset(k);
  const std::uint64_t end = b < n ? layout.chunk_offset(b) : layout.file_size();
  // A single chunk is read into the buffer that becomes the chunk, and opened in place.
  std::shared_ptr<Bytes> sealed =
      count == 1 ? new_chunk_buffer(static_cast<std::size_t>(end - start)) : std::make_shared<Bytes>();
  if (auto fetched = fetch_into(entry.source, start, end - start, *sealed, file); !fetched)
    return std::unexpected(fetched.error());

  std::unique_ptr<ChunkCipher> leased = entry.ciphers.take();
  if (!leased) leased = std::make_unique<ChunkCipher>(enc.file_key.span(), enc.header, enc.track_id);
  struct Return {
    const PlaybackEntry& entry;
    std::unique_ptr<ChunkCipher>& cipher;
    ~Return() { entry.ciphers.give(std::move(cipher)); }
  } give_back{entry, leased};
  ChunkCipher& cipher = *leased;
  ChunkBuffer first;
  std::size_t position = 0;
  for (std::uint64_t j = k; j < b; ++j) {
    std::size_t plain = layout.chunk_plain_size(j);
    if (sealed->size() - position < plain + kChunkTagSize) return std::unexpected(E2eeError{E2eeError::Incomplete});
    std::span<const std::uint8_t> slice = std::span(*sealed).subspan(position, plain + kChunkTagSize);
    std::shared_ptr<Bytes> chunk;
    if (count == 1) {
      auto opened = cipher.open(j, slice, sealed->data());
      if (!opened) return std::unexpected(std::move(opened.error()));
      sealed->resize(plain);
      chunk = sealed;
    } else {
      chunk = new_chunk_buffer(plain);
      auto opened = cipher.open(j, slice, chunk->data());
      if (!opened) return std::unexpected(std::move(opened.error()));
    }
    entry.cache.insert(j, chunk);
    if (j == k) first = chunk;
    position += plain + kChunkTagSize;
  }
  return first;
}

}  // namespace

std::string playback_error_text(const PlaybackError& error) {
  return std::visit(Overload{
                        [](const E2eeError& e) { return e2ee_error_message(e); },
                        [](const PlaybackIoError& e) { return e.text; },
                        [](const PlaybackFetchError& e) { return "Couldn't download the track: " + e.description; },
                    },
                    error);
}

std::expected<Bytes, PlaybackError> fetch_cipher_range(const PlaybackSource& source, std::uint64_t offset,
                                                       std::uint64_t length) {
  Bytes out;
  OpenFile file;
  if (auto fetched = fetch_into(source, offset, length, out, file); !fetched) return std::unexpected(fetched.error());
  return out;
}

std::expected<PlainSlices, PlaybackError> read_plain_slices(const PlaybackEntry& entry, std::uint64_t offset,
                                                            std::uint64_t length) {
  PlainSlices out;
  if (!entry.encryption && std::holds_alternative<LocalSource>(entry.source)) {
    // A local file is read in chunk-sized pieces into recycled buffers: a fresh buffer of the
    // whole block would be cleared first and, being large, mapped and unmapped by the allocator.
    OpenFile file;
    std::uint64_t produced = 0;
    while (produced < length) {
      auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - produced, kTrackChunkSize));
      std::shared_ptr<Bytes> buffer = new_chunk_buffer(piece);
      if (auto read = fetch_into(entry.source, offset, piece, *buffer, file); !read) return std::unexpected(read.error());
      std::size_t got = buffer->size();
      if (got > 0) out.push_back({std::move(buffer), 0, got});
      if (got < piece) break;
      offset += got;
      produced += got;
    }
    return out;
  }
  if (!entry.encryption) {
    auto bytes = fetch_cipher_range(entry.source, offset, length);
    if (!bytes) return std::unexpected(bytes.error());
    if (!bytes->empty()) {
      std::size_t size = bytes->size();
      out.push_back({std::make_shared<const Bytes>(std::move(*bytes)), 0, size});
    }
    return out;
  }
  const std::uint64_t cs = entry.encryption->header.layout.chunk_size;
  std::uint64_t produced = 0;
  OpenFile file;
  while (produced < length && offset < entry.size) {
    const std::uint64_t k = offset / cs;
    const std::uint64_t within = offset % cs;
    ChunkBuffer chunk = entry.cache.find(k);
    if (!chunk) {
      auto filled = fill_from_batch(entry, k, file);
      if (!filled) return std::unexpected(filled.error());
      chunk = std::move(*filled);
    }
    if (within >= chunk->size()) break;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length - produced, chunk->size() - within));
    out.push_back({std::move(chunk), static_cast<std::size_t>(within), take});
    offset += take;
    produced += take;
  }
  return out;
}

std::expected<Bytes, PlaybackError> read_plain_range(const PlaybackEntry& entry, std::uint64_t offset,
                                                     std::uint64_t length) {
  // A plain file's bytes come back as they were read, without a copy.
  if (!entry.encryption) return fetch_cipher_range(entry.source, offset, length);
  auto slices = read_plain_slices(entry, offset, length);
  if (!slices) return std::unexpected(slices.error());
  Bytes out;
  out.reserve(static_cast<std::size_t>(plain_size(*slices)));
  for (const auto& slice : *slices) {
    auto bytes = slice.bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::uint64_t plain_size(const PlainSlices& slices) {
  std::uint64_t size = 0;
  for (const auto& slice : slices) size += slice.length;
  return size;
}

// Blocks after the first are read ahead of the sender by one small pool shared by every answer,
// so reading and decrypting overlap with sending without starting threads per answer. A pool
// thread that finishes a block goes on with the next while the answer has room ahead, so the
// sender wakes one only now and then: waking a thread costs the sender more than a block's copy
// on a busy machine. A block no one has started is read by the sender itself when it gets there,
// so a busy pool never makes an answer wait behind others.
namespace {

constexpr std::uint64_t kReadAheadThreads = 4;

WorkerPool& read_ahead_pool() {
  static WorkerPool* pool = new WorkerPool(kReadAheadThreads, "velmor-readahead");  // lives as long as the process
  return *pool;
}

std::atomic<std::uint64_t> blocks_ahead{0};

}  // namespace

struct PlaybackBody::ReadAhead : std::enable_shared_from_this<ReadAhead> {
  // Deep enough that a pool thread held up for a while does not leave the sender waiting.
  static constexpr std::uint64_t kDepth = 12;
  // Pool threads at work for one answer at once: all of them, since decrypting a block takes a
  // thread longer than sending it.
  static constexpr std::uint64_t kWorkers = kReadAheadThreads;
  // The sender wakes workers once this many blocks are free ahead, not at every block it takes.
  static constexpr std::uint64_t kRefill = kDepth / 2;

  ReadAhead(EntryShare entry, std::uint64_t start, std::uint64_t end)
      : entry(std::move(entry)), start(start), end(end) {
    while (offset_of(count) < end - start) ++count;
  }
  ~ReadAhead() { blocks_ahead -= blocks.size(); }

  using Result = std::expected<PlainSlices, std::string>;

  const EntryShare entry;
  const std::uint64_t start, end;
  std::uint64_t count = 0;  // blocks in [start, end)
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint64_t, std::optional<Result>> blocks;  // taken up by the pool and not yet sent
  std::uint64_t claimed = 0;                              // blocks taken up, by the pool or the sender
  std::uint64_t consumed = 0;                             // blocks taken by the sender
  std::uint64_t workers = 0;                              // pool jobs posted and not yet done
  bool stop = false;

  // Blocks grow from one chunk to kPlaybackBlock, so an answer dropped soon after a seek has cost
  // little reading and decryption, while a long read soon moves in large blocks.
  static std::uint64_t offset_of(std::uint64_t index) {
    std::uint64_t at = 0;
    for (std::uint64_t size = kFirstBlock; index > 0 && size < kPlaybackBlock; --index, size *= 2) at += size;
    return at + index * kPlaybackBlock;
  }
  std::uint64_t block_start(std::uint64_t index) const { return start + offset_of(index); }
  std::uint64_t block_length(std::uint64_t index) const {
    return std::min(end, block_start(index + 1)) - block_start(index);
  }

  Result read_block(std::uint64_t index) const {
    auto slices = read_plain_slices(*entry, block_start(index), block_length(index));
    if (!slices) return std::unexpected(playback_error_text(slices.error()));
    return std::move(*slices);
  }

  // Under the lock. The pool reads ahead only once the client has gone on reading, one block more
  // for each block it takes, up to kDepth.
  std::uint64_t depth() const { return std::min<std::uint64_t>(kDepth, consumed > 0 ? consumed - 1 : 0); }
  std::uint64_t room() const {
    if (stop || claimed >= count || blocks_ahead.load(std::memory_order_relaxed) >= kMaxBlocksAhead) return 0;
    std::uint64_t limit = std::min(count, consumed + depth());
    return limit > claimed ? limit - claimed : 0;
  }

  // Under the lock, by the sender after each block it takes.
  void wake_workers() {
    std::uint64_t free = room();
    if (free == 0 || (claimed > consumed && free < std::min(kRefill, depth()))) return;
    for (; workers < kWorkers && free > 0; --free) {
      ++workers;
      read_ahead_pool().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->work();
      });
    }
  }

  void work() {
    std::unique_lock lock(mutex);
    while (room() > 0) {
      std::uint64_t index = claimed++;
      ++blocks_ahead;
      auto& slot = blocks[index];  // map nodes stay put while others come and go
      lock.unlock();
      auto result = read_block(index);
      lock.lock();
      slot = std::move(result);
      changed.notify_all();
    }
    --workers;
  }

  // Under the lock: a block the pool has read leaves the map and the shared count together.
  Result pop(std::map<std::uint64_t, std::optional<Result>>::iterator it) {
    Result block = std::move(*it->second);
    blocks.erase(it);
    --blocks_ahead;
    return block;
  }

  // Under the lock: the bookkeeping of a block the sender takes.
  void taken(std::uint64_t index, const Result& block, bool& whole) {
    ++consumed;
    if (!block) {
      stop = true;  // nothing after a failed block is sent
      return;
    }
    whole = plain_size(*block) == block_length(index);
    wake_workers();
  }

  // The next block in order: its slices (none at the end) or its failure; `whole` tells whether
  // it holds all the bytes it should.
  Result take(bool& whole) {
    whole = true;
    std::unique_lock lock(mutex);
    std::uint64_t index = consumed;
    if (index >= count) return PlainSlices{};
    Result block;
    if (auto it = blocks.find(index); it != blocks.end()) {
      changed.wait(lock, [&] { return it->second.has_value(); });
      block = pop(it);
    } else {
      // Not taken up by the pool: the sender reads it rather than wait for the pool.
      claimed = std::max(claimed, index + 1);
      lock.unlock();
      block = read_block(index);
      lock.lock();
    }
    taken(index, block, whole);
    return block;
  }

  // The next block if the pool has already read it whole; none otherwise, also for a failed or
  // short block, which take() then hands over in its turn.
  std::optional<PlainSlices> take_ready() {
    std::lock_guard lock(mutex);
    std::uint64_t index = consumed;
    auto it = blocks.find(index);
    if (it == blocks.end() || !it->second || !*it->second || plain_size(**it->second) != block_length(index))
      return std::nullopt;
    Result block = pop(it);
    bool whole = true;
    taken(index, block, whole);
    return std::move(*block);
  }
};

PlaybackBody::PlaybackBody(EntryShare entry, PlainSlices first_block, std::uint64_t next, std::uint64_t end)
    : entry_(std::move(entry)), block_(std::move(first_block)), next_(next), end_(end) {}

namespace {
PlainSlices as_slices(Bytes bytes) {
  PlainSlices slices;
  std::size_t size = bytes.size();
  if (size > 0) slices.push_back({std::make_shared<const Bytes>(std::move(bytes)), 0, size});
  return slices;
}
}  // namespace

PlaybackBody::PlaybackBody(EntryShare entry, Bytes first_block, std::uint64_t next, std::uint64_t end)
    : PlaybackBody(std::move(entry), as_slices(std::move(first_block)), next, end) {}

PlaybackBody::~PlaybackBody() {
  if (!ahead_) return;
  std::lock_guard lock(ahead_->mutex);
  ahead_->stop = true;  // blocks not yet started are dropped; one being read finishes unseen
}

std::expected<void, std::string> PlaybackBody::advance() {
  // The block handed out before stays readable until the next call: a sender may gather two.
  previous_ = std::move(block_);
  block_.clear();
  slice_ = 0;
  position_ = 0;
  if (next_ >= end_ || failed_) return {};
  if (!ahead_) ahead_ = std::make_shared<ReadAhead>(entry_, next_, end_);
  bool whole = true;
  auto block = ahead_->take(whole);
  if (!block) {
    failed_ = true;
    return std::unexpected(block.error());
  }
  // A short block means the stream ended early (a plain file that shrank): nothing follows it.
  if (!whole) failed_ = true;
  next_ += plain_size(*block);
  block_ = std::move(*block);
  return {};
}

std::expected<void, std::string> PlaybackBody::next(BodySlices& out) {
  out.clear();
  if (slice_ >= block_.size()) {
    if (auto advanced = advance(); !advanced) return std::unexpected(advanced.error());
  }
  std::size_t bytes_out = 0;
  for (;;) {
    for (; slice_ < block_.size(); ++slice_) {
      auto bytes = block_[slice_].bytes().subspan(position_);
      if (!bytes.empty()) out.push_back(bytes);
      bytes_out += bytes.size();
      position_ = 0;
    }
    // Blocks the pool has already read go along, so the sender writes more per call; they stay
    // part of this call's block, held as long as it.
    if (failed_ || !ahead_ || bytes_out >= kGather || next_ >= end_) return {};
    auto ready = ahead_->take_ready();
    if (!ready) return {};
    next_ += plain_size(*ready);
    std::move(ready->begin(), ready->end(), std::back_inserter(block_));
  }
}

std::expected<std::size_t, std::string> PlaybackBody::read(std::span<std::uint8_t> out) {
  while (slice_ < block_.size() && position_ >= block_[slice_].length) {
    ++slice_;
    position_ = 0;
  }
  if (slice_ >= block_.size()) {
    if (auto advanced = advance(); !advanced) return std::unexpected(advanced.error());
    if (block_.empty()) return 0;
  }
  auto bytes = block_[slice_].bytes().subspan(position_);
  std::size_t n = std::min(out.size(), bytes.size());
  std::memcpy(out.data(), bytes.data(), n);
  position_ += n;
  return n;
}

}  // namespace velmor
