#include "playback/reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/files.hpp"
#include "platform/http_client.hpp"

namespace velmor {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::expected<Bytes, PlaybackError> read_local(const std::filesystem::path& path, std::uint64_t offset,
                                               std::uint64_t length) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PlaybackIoError{os_error_text(errno)});
  Bytes out(static_cast<std::size_t>(length));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(PlaybackIoError{os_error_text(e)});
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

std::expected<Bytes, PlaybackError> read_remote(const std::string& url, std::uint64_t offset, std::uint64_t length) {
  if (!is_transfer_url(url))
    return std::unexpected(PlaybackFetchError{"the address must be https, or http to this computer"});
  HttpRequest request{.url = url,
                      .headers = {{"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)}},
                      .timeout = std::chrono::seconds(60),
                      .max_redirects = 10};
  Bytes out;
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
    if (sent.error().kind == HttpError::Kind::stopped) return out;
    if (head_seen) return std::unexpected(PlaybackIoError{sent.error().description});
    return std::unexpected(PlaybackFetchError{sent.error().description});
  }
  return out;
}

// Remote batches hold up to 16 chunks, and never more sealed bytes than 16 chunks of the usual
// 64 KiB: a header with larger chunks gets fewer per request, not a larger buffer.
constexpr std::uint64_t kRemoteBatchBytes = kRemoteBatchChunks * (kTrackChunkSize + kChunkTagSize);

// Fetches, opens and caches the batch that begins at chunk k; answers chunk k.
std::expected<ChunkBuffer, PlaybackError> fill_from_batch(const PlaybackEntry& entry, std::uint64_t k) {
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
  auto sealed = fetch_cipher_range(entry.source, start, end - start);
  if (!sealed) return std::unexpected(sealed.error());

  ChunkCipher cipher(enc.file_key.span(), enc.header, enc.track_id);
  ChunkBuffer first;
  std::size_t position = 0;
  for (std::uint64_t j = k; j < b; ++j) {
    std::size_t plain = layout.chunk_plain_size(j);
    if (sealed->size() - position < plain + kChunkTagSize) return std::unexpected(E2eeError{E2eeError::Incomplete});
    std::span<const std::uint8_t> piece = std::span(*sealed).subspan(position, plain + kChunkTagSize);
    std::shared_ptr<Bytes> chunk;
    if (count == 1) {
      // A single chunk opens in place in the fetched buffer, which then becomes the chunk.
      auto opened = cipher.open(j, piece, sealed->data());
      if (!opened) return std::unexpected(std::move(opened.error()));
      sealed->resize(plain);
      chunk = std::make_shared<Bytes>(std::move(*sealed));
    } else {
      chunk = std::make_shared<Bytes>(plain);
      auto opened = cipher.open(j, piece, chunk->data());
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
  // Offsets beyond what a file position can hold read as the end of the source.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - length) return Bytes{};
  return std::visit(Overload{
                        [&](const RemoteSource& s) { return read_remote(s.url, offset, length); },
                        [&](const LocalSource& s) { return read_local(s.path, offset, length); },
                    },
                    source);
}

std::expected<Bytes, PlaybackError> read_plain_range(const PlaybackEntry& entry, std::uint64_t offset,
                                                     std::uint64_t length) {
  if (!entry.encryption) return fetch_cipher_range(entry.source, offset, length);
  const std::uint64_t cs = entry.encryption->header.layout.chunk_size;
  Bytes out;
  if (length == 0) return out;
  out.reserve(static_cast<std::size_t>(std::min(length, entry.size > offset ? entry.size - offset : 0)));
  while (out.size() < length && offset < entry.size) {
    const std::uint64_t k = offset / cs;
    const std::uint64_t within = offset % cs;
    ChunkBuffer chunk = entry.cache.find(k);
    if (!chunk) {
      auto filled = fill_from_batch(entry, k);
      if (!filled) return std::unexpected(filled.error());
      chunk = std::move(*filled);
    }
    if (within >= chunk->size()) break;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length - out.size(), chunk->size() - within));
    out.insert(out.end(), chunk->begin() + static_cast<std::ptrdiff_t>(within),
               chunk->begin() + static_cast<std::ptrdiff_t>(within + take));
    offset += take;
  }
  return out;
}

std::expected<std::size_t, std::string> PlaybackBody::read(std::span<std::uint8_t> out) {
  if (position_ >= block_.size()) {
    if (next_ >= end_) return 0;
    auto block = read_plain_range(*entry_, next_, std::min(end_ - next_, kPlaybackBlock));
    if (!block) return std::unexpected(playback_error_text(block.error()));
    if (block->empty()) return 0;
    next_ += block->size();
    block_ = std::move(*block);
    position_ = 0;
  }
  std::size_t n = std::min(out.size(), block_.size() - position_);
  std::memcpy(out.data(), block_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace velmor
