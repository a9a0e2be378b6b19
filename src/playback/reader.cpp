#include "playback/reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <limits>

#include "common/files.hpp"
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

}  // namespace velmor
