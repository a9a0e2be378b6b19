/*
 * Encrypts an audio file into a track file and reads it back. TrackLayout does the arithmetic of
 * sizes and positions, TrackHeader turns it into 48 bytes and back, and ChunkCipher binds those
 * bytes to each chunk. Both file functions handle the header first and then run a Relay: a reader
 * thread fills batches, the calling thread seals or opens them in place, and encryption adds a
 * writer thread. The queues between them are first in, first out, so both files are processed in
 * sequence without seeking.
 */
#include "e2ee/track_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/files.hpp"
#include "common/random.hpp"
#include "common/threads.hpp"

namespace velmor {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'E', 'L', 'M'};
constexpr std::uint8_t kVersion = 1;
// The nonce carries the chunk index in 32 bits; more chunks would repeat nonces under one key.
constexpr std::uint64_t kMaxChunkCount = std::uint64_t{1} << 32;
constexpr std::uint64_t kBatchChunks = 8;  // 512 KiB of audio per batch

// Fills from the last byte backwards: 65536 at width 4 gives 00 01 00 00. Bits above `width` bytes
// are dropped silently, so the range must be checked elsewhere.
void put_be(std::uint8_t* out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

std::uint64_t get_be(const std::uint8_t* in, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | in[i];
  return value;
}

E2eeError io_error(int errno_value) { return E2eeError::io(os_error_text(errno_value)); }

E2eeError io_error(const std::error_code& ec) { return io_error(ec.value()); }

// A queue between the stages of one file's pipeline.
template <class T>
class Channel {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    ready_.notify_one();
  }
  // Nothing once the channel is closed and drained.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The thread that popped a batch's pointer owns the batch until it pushes it on. That hand-over
// through a channel's lock is what lets the fields go without a lock of their own.
struct Batch {
  std::uint64_t first = 0, last = 0;  // chunk indices [first, last)
  std::size_t size = 0;               // bytes of `data` in use
  std::vector<std::uint8_t> data;     // sealed chunks back to back; plaintext before sealing
};

// A fixed set of batches circulating between a reading thread, the caller (who does the crypto)
// and an optional writing thread, so file copies overlap the encryption. Memory stays at
// kBatches batches whatever the file's size.
struct Relay {
  static constexpr std::size_t kBatches = 8;
  std::array<Batch, kBatches> batches;
  Channel<Batch*> empty, filled, done;
  std::atomic<bool> stop{false};

  Relay() {
    for (auto& b : batches) empty.push(&b);
  }

  // The reader fills batches into `filled` and closes it; `work` runs on each in order; the writer
  // (if any) drains `done` and hands every batch back to `empty`. Answers an errno if a thread
  // could not be started.
  template <class Read, class Work>
  std::expected<void, int> run(Read read, std::function<void()> write, Work work) {
    NamedThread writer;
    if (write) {
      auto started = NamedThread::start("velmor-write", write);
      if (!started) return std::unexpected(started.error().value());
      writer = std::move(*started);
    }
    auto reader = NamedThread::start("velmor-read", read);
    if (!reader) {
      // The writer is already running and waits on `done`; without this close the join would never
      // return.
      done.close();
      writer.join();
      return std::unexpected(reader.error().value());
    }
    // Goes on taking batches after a stop too: the reader may be waiting on `empty`, and it closes
    // `filled` only once it gets a batch and sees the flag. Skipped batches are passed on
    // unworked.
    while (auto b = filled.pop()) {
      if (!stop) work(**b);
      (write ? done : empty).push(*b);
    }
    // The writer still drains what is queued before its pop() answers nothing. After both joins
    // the caller can read what the threads stored in shared variables without a lock.
    done.close();
    reader->join();
    writer.join();
    return {};
  }
};

}  // namespace

// Looks at the remainder instead of rounding up by addition, so nothing can overflow. With
// 65536-byte chunks, 150000 bytes give 2 whole chunks and 18928 bytes over, so 3; 131072 bytes
// give exactly 2.
std::uint64_t TrackLayout::chunk_count() const {
  if (plaintext_size == 0) return 1;
  return plaintext_size / chunk_size + (plaintext_size % chunk_size != 0 ? 1 : 0);
}

std::size_t TrackLayout::chunk_plain_size(std::uint64_t index) const {
  std::uint64_t start = index * chunk_size;
  // The index test also covers a product that wrapped round; the second test catches the single
  // chunk of an empty track. For 150000 bytes, chunk 2 starts at 131072 and holds the remaining
  // 18928.
  if (index >= chunk_count() || start >= plaintext_size) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, plaintext_size - start));
}

// Works because every chunk before the last is full. With 64 KiB chunks, chunk 2 lies at 48 + 2 *
// 65552 = 131152.
std::uint64_t TrackLayout::chunk_offset(std::uint64_t index) const {
  return kTrackHeaderSize + index * (std::uint64_t{chunk_size} + kChunkTagSize);
}

std::uint64_t TrackLayout::file_size() const {
  return kTrackHeaderSize + plaintext_size + kChunkTagSize * chunk_count();
}

TrackHeader TrackHeader::make(const TrackLayout& layout, const Uuid& file_id,
                              const std::array<std::uint8_t, kNoncePrefixSize>& nonce_prefix) {
  // `bytes` starts zeroed, which leaves the reserved ranges 5..7 and 43..47 at the zeros that
  // parse() requires.
  TrackHeader h{.layout = layout, .file_id = file_id, .nonce_prefix = nonce_prefix};
  std::copy(kMagic.begin(), kMagic.end(), h.bytes.begin());
  h.bytes[4] = kVersion;
  put_be(&h.bytes[8], layout.chunk_size, 4);
  put_be(&h.bytes[12], layout.plaintext_size, 8);
  std::copy(file_id.bytes.begin(), file_id.bytes.end(), h.bytes.begin() + 20);
  std::copy(nonce_prefix.begin(), nonce_prefix.end(), h.bytes.begin() + 36);
  return h;
}

std::expected<TrackHeader, E2eeError> TrackHeader::parse(std::span<const std::uint8_t> bytes) {
  auto bad = std::unexpected(E2eeError{E2eeError::BadFormat});
  if (bytes.size() < kTrackHeaderSize) return bad;
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) || bytes[4] != kVersion) return bad;
  auto zero = [&](std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](std::uint8_t b) { return b == 0; });
  };
  if (!zero(5, 8) || !zero(43, 48)) return bad;
  TrackHeader h;
  h.layout.chunk_size = static_cast<std::uint32_t>(get_be(&bytes[8], 4));
  h.layout.plaintext_size = get_be(&bytes[12], 8);
  // The limits also keep chunk_count() from dividing by zero and bound the buffers that
  // read_track_file sizes from the header.
  if (h.layout.chunk_size < kMinTrackChunkSize || h.layout.chunk_size > kMaxTrackChunkSize ||
      (h.layout.plaintext_size >> 63) != 0)
    return bad;
  std::copy_n(bytes.begin() + 20, 16, h.file_id.bytes.begin());
  std::copy_n(bytes.begin() + 36, kNoncePrefixSize, h.nonce_prefix.begin());
  // Kept byte for byte, because the chunks were sealed with exactly these bytes as associated
  // data.
  std::copy_n(bytes.begin(), kTrackHeaderSize, h.bytes.begin());
  return h;
}

ChunkCipher::ChunkCipher(std::span<const std::uint8_t> file_key, const TrackHeader& header, const Uuid& track_id)
    : gcm_(file_key), layout_(header.layout), nonce_prefix_(header.nonce_prefix) {
  std::copy(header.bytes.begin(), header.bytes.end(), aad_.begin());
  std::copy(track_id.bytes.begin(), track_id.bytes.end(), aad_.begin() + kTrackHeaderSize);
}

std::array<std::uint8_t, kGcmNonceSize> ChunkCipher::nonce(std::uint64_t index) const {
  std::array<std::uint8_t, kGcmNonceSize> n{};
  std::copy(nonce_prefix_.begin(), nonce_prefix_.end(), n.begin());
  // In a file of 3 chunks, the nonce of chunk 2 ends in 00 00 00 02 01. An index of 2^32 or more
  // would be cut to its low 32 bits, so seal() and open() refuse it before the cipher runs.
  put_be(&n[7], index, 4);
  n[11] = index + 1 == layout_.chunk_count() ? 1 : 0;
  return n;
}

void ChunkCipher::seal(std::uint64_t index, std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  auto n = nonce(index);
  // AesGcm aborts on a broken crypto library itself; what is left here is a size misuse.
  if (index >= kMaxChunkCount || plaintext.size() != layout_.chunk_plain_size(index) ||
      !gcm_.seal(n, aad_, plaintext, out, std::span(out + plaintext.size(), kChunkTagSize)))
    std::abort();
}

std::expected<std::size_t, E2eeError> ChunkCipher::open(std::uint64_t index, std::span<const std::uint8_t> sealed,
                                                        std::uint8_t* out) {
  // A header may declare more chunks than the nonce can number: with 4096-byte chunks, anything
  // above 2^44 bytes does. Index 2^32 would bring the counter back to 0.
  if (index >= layout_.chunk_count() || index >= kMaxChunkCount)
    return std::unexpected(E2eeError{E2eeError::BadFormat});
  std::size_t size = layout_.chunk_plain_size(index);
  if (sealed.size() < size + kChunkTagSize) return std::unexpected(E2eeError{E2eeError::Incomplete});
  auto n = nonce(index);
  if (!gcm_.open(n, aad_, sealed.first(size), sealed.subspan(size, kChunkTagSize), out)) {
    // No plaintext of a chunk that failed its check leaves this function.
    std::memset(out, 0, size);
    return std::unexpected(E2eeError{E2eeError::IntegrityFailed});
  }
  return size;
}

std::expected<EncryptedTrackFile, E2eeError> encrypt_track_file(const std::filesystem::path& plaintext,
                                                                const std::filesystem::path& encrypted,
                                                                const Uuid& track_id) {
  FileDescriptor in(::open(plaintext.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(io_error(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(io_error(errno));
  TrackLayout layout{.chunk_size = kTrackChunkSize, .plaintext_size = static_cast<std::uint64_t>(st.st_size)};
  // With 65536-byte chunks the limit is 2^48 bytes. It is tested before the output is opened, so
  // an oversized input does not truncate an existing file.
  if (layout.chunk_count() > kMaxChunkCount) return std::unexpected(io_error(EFBIG));

  EncryptedTrackFile result;
  Uuid file_id = Uuid::random();
  std::array<std::uint8_t, kNoncePrefixSize> prefix{};
  fill_random(prefix);
  result.file_key = SecretBytes(kAesKeySize);
  fill_random(result.file_key.span());

  FileDescriptor out(::open(encrypted.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(io_error(errno));

  TrackHeader header = TrackHeader::make(layout, file_id, prefix);
  // Written before the pipeline starts, so that the writer's first batch lands at offset 48.
  if (auto written = write_all(out.get(), header.bytes); !written) return std::unexpected(io_error(written.error()));

  ChunkCipher cipher(result.file_key.span(), header, track_id);
  Relay relay;
  for (auto& b : relay.batches) b.data.resize(kBatchChunks * (kTrackChunkSize + kChunkTagSize));
  // Each is set by one thread and read by the caller only after run() has joined that thread, so
  // neither needs a lock.
  std::optional<E2eeError> read_error, write_error;
  auto read_stage = [&] {
    for (std::uint64_t first = 0; first < layout.chunk_count() && !relay.stop; first += kBatchChunks) {
      // `empty` is never closed, so pop() waits for a free batch and always answers one.
      Batch* b = *relay.empty.pop();
      b->first = first;
      b->last = std::min(layout.chunk_count(), first + kBatchChunks);
      // Each chunk's plaintext lands where its sealed form goes, so sealing happens in place.
      std::size_t at = 0;
      bool ok = true;
      for (std::uint64_t i = b->first; i < b->last && ok; ++i) {
        std::size_t size = layout.chunk_plain_size(i);
        auto got = read_full(in.get(), std::span(b->data.data() + at, size));
        if (!got || *got < size) {
          read_error = got ? E2eeError{E2eeError::Incomplete} : io_error(got.error());
          ok = false;
        }
        at += size + kChunkTagSize;
      }
      if (!ok) {
        relay.empty.push(b);
        break;
      }
      relay.filled.push(b);
    }
    // Needed after a failure as well: the loop in run() ends only when this queue is closed.
    relay.filled.close();
  };
  auto write_stage = [&] {
    // After a failed write the loop still returns batches, but writes none. `write_error` is set
    // before `stop`, so a batch that went unsealed because of the stop never reaches the file.
    while (auto b = relay.done.pop()) {
      if (!write_error)
        if (auto written = write_all(out.get(), std::span((*b)->data.data(), (*b)->size)); !written) {
          write_error = io_error(written.error());
          relay.stop = true;
        }
      relay.empty.push(*b);
    }
  };
  // Reading, sealing and writing overlap: on one core the file copies would cost as much as the
  // encryption itself.
  auto ran = relay.run(read_stage, write_stage, [&](Batch& b) {
    std::size_t at = 0;
    for (std::uint64_t i = b.first; i < b.last; ++i) {
      std::size_t size = layout.chunk_plain_size(i);
      cipher.seal(i, std::span(b.data.data() + at, size), b.data.data() + at);
      at += size + kChunkTagSize;
    }
    b.size = at;
  });
  if (!ran) return std::unexpected(io_error(ran.error()));
  if (read_error) return std::unexpected(*read_error);
  if (write_error) return std::unexpected(*write_error);
  // A delayed write failure may first show up when the file is closed, so success is answered only
  // after this.
  if (int err = out.close()) return std::unexpected(io_error(err));

  result.file_id = file_id;
  result.header = header.bytes;
  result.plaintext_size = layout.plaintext_size;
  result.chunk_size = layout.chunk_size;
  return result;
}

std::expected<TrackHeader, E2eeError> read_track_file(
    const std::filesystem::path& encrypted, std::span<const std::uint8_t> file_key, const Uuid& track_id,
    const std::function<bool(std::span<const std::uint8_t>)>& on_chunk) {
  FileDescriptor in(::open(encrypted.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(io_error(errno));
  std::array<std::uint8_t, kTrackHeaderSize> head{};
  auto got = read_full(in.get(), head);
  if (!got) return std::unexpected(io_error(got.error()));
  // A file shorter than 48 bytes is passed with its short length and so comes out as BadFormat,
  // not Incomplete.
  auto header = TrackHeader::parse(std::span(head.data(), *got));
  if (!header) return std::unexpected(header.error());

  const TrackLayout& layout = header->layout;
  ChunkCipher cipher(file_key, *header, track_id);
  const std::size_t sealed_chunk = std::size_t{layout.chunk_size} + kChunkTagSize;
  Relay relay;
  // The buffers follow the chunk size in the header: the 8 batches of 8 chunks take 64 * 65552 =
  // 4195328 bytes at 64 KiB, and 64 * 4194320 = 268436480 bytes at the largest size accepted.
  for (auto& b : relay.batches) b.data.resize(kBatchChunks * sealed_chunk);
  std::optional<E2eeError> read_error, open_error;
  bool trailing = false;
  auto read_stage = [&] {
    bool short_read = false;
    for (std::uint64_t first = 0; first < layout.chunk_count() && !relay.stop && !short_read; first += kBatchChunks) {
      Batch* b = *relay.empty.pop();
      b->first = first;
      b->last = std::min(layout.chunk_count(), first + kBatchChunks);
      std::size_t want = 0;
      for (std::uint64_t i = b->first; i < b->last; ++i) want += layout.chunk_plain_size(i) + kChunkTagSize;
      auto got = read_full(in.get(), std::span(b->data.data(), want));
      if (!got) {
        read_error = io_error(got.error());
        relay.empty.push(b);
        break;
      }
      // A short batch is still passed on: its whole chunks reach `on_chunk`, and open() reports
      // the cut one as Incomplete.
      b->size = *got;
      short_read = *got < want;
      relay.filled.push(b);
    }
    // Tries to read one byte beyond the layout, which means something only when every chunk was
    // read in full.
    if (!read_error && !short_read && !relay.stop) {
      std::uint8_t extra = 0;
      auto more = read_full(in.get(), std::span(&extra, 1));
      if (!more) read_error = io_error(more.error());
      else trailing = *more != 0;
    }
    relay.filled.close();
  };
  // Without a writer, each batch goes straight back to `empty`. `on_chunk` runs before later
  // chunks are verified, so it may have received audio from a file that then ends in an error. Its
  // span points into the batch, which is refilled afterwards, so the bytes must be used or copied
  // during the call.
  auto ran = relay.run(read_stage, {}, [&](Batch& b) {
    std::size_t at = 0;
    for (std::uint64_t i = b.first; i < b.last && !relay.stop; ++i) {
      auto plain = cipher.open(i, std::span(b.data.data() + at, b.size - at), b.data.data() + at);
      if (!plain) {
        open_error = plain.error();
        relay.stop = true;
      } else if (!on_chunk(std::span(b.data.data() + at, *plain))) {
        relay.stop = true;
      }
      at += layout.chunk_plain_size(i) + kChunkTagSize;
    }
  });
  if (!ran) return std::unexpected(io_error(ran.error()));
  // A chunk that fails sets `stop` too, so this test must come before the one for an early stop. A
  // read error or trailing bytes count only if the caller did not stop first.
  if (open_error) return std::unexpected(*open_error);
  if (relay.stop) return *header;  // the caller had what it wanted
  if (read_error) return std::unexpected(*read_error);
  if (trailing) return std::unexpected(E2eeError{E2eeError::BadFormat});
  return *header;
}

}  // namespace velmor
