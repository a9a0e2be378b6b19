#include "e2ee/track_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/files.hpp"
#include "platform/random.hpp"

namespace velmor {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'E', 'L', 'M'};
constexpr std::uint8_t kVersion = 1;
// The nonce carries the chunk index in 32 bits; more chunks would repeat nonces under one key.
constexpr std::uint64_t kMaxChunkCount = std::uint64_t{1} << 32;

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // The close error counts for files that were written.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Reads until `out` is full or the file ends; answers the bytes read or the errno.
std::expected<std::size_t, int> read_full(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int write_full(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::uint64_t TrackLayout::chunk_count() const {
  if (plaintext_size == 0) return 1;
  return plaintext_size / chunk_size + (plaintext_size % chunk_size != 0 ? 1 : 0);
}

std::size_t TrackLayout::chunk_plain_size(std::uint64_t index) const {
  std::uint64_t start = index * chunk_size;
  if (index >= chunk_count() || start >= plaintext_size) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, plaintext_size - start));
}

std::uint64_t TrackLayout::chunk_offset(std::uint64_t index) const {
  return kTrackHeaderSize + index * (std::uint64_t{chunk_size} + kChunkTagSize);
}

std::uint64_t TrackLayout::file_size() const {
  return kTrackHeaderSize + plaintext_size + kChunkTagSize * chunk_count();
}

TrackHeader TrackHeader::make(const TrackLayout& layout, const Uuid& file_id,
                              const std::array<std::uint8_t, kNoncePrefixSize>& nonce_prefix) {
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
  if (h.layout.chunk_size < kMinTrackChunkSize || h.layout.chunk_size > kMaxTrackChunkSize ||
      (h.layout.plaintext_size >> 63) != 0)
    return bad;
  std::copy_n(bytes.begin() + 20, 16, h.file_id.bytes.begin());
  std::copy_n(bytes.begin() + 36, kNoncePrefixSize, h.nonce_prefix.begin());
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
  put_be(&n[7], index, 4);
  n[11] = index + 1 == layout_.chunk_count() ? 1 : 0;
  return n;
}

void ChunkCipher::seal(std::uint64_t index, std::span<std::uint8_t> data, std::span<std::uint8_t, kChunkTagSize> tag) {
  auto n = nonce(index);
  // Only a broken crypto library fails here; AesGcm aborts on those itself, so this is a size misuse.
  if (index >= kMaxChunkCount || data.size() != layout_.chunk_plain_size(index) ||
      !gcm_.seal(n, aad_, data, data.data(), tag))
    std::abort();
}

std::expected<std::size_t, E2eeError> ChunkCipher::open(std::uint64_t index, std::span<const std::uint8_t> sealed,
                                                        std::uint8_t* out) {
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
  Fd in(::open(plaintext.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(io_error(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(io_error(errno));
  TrackLayout layout{.chunk_size = kTrackChunkSize, .plaintext_size = static_cast<std::uint64_t>(st.st_size)};
  if (layout.chunk_count() > kMaxChunkCount) return std::unexpected(io_error(EFBIG));

  EncryptedTrackFile result;
  Uuid file_id = Uuid::random();
  std::array<std::uint8_t, kNoncePrefixSize> prefix{};
  fill_random(prefix);
  result.file_key = SecretBytes(kAesKeySize);
  fill_random(result.file_key.span());

  Fd out(::open(encrypted.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(io_error(errno));

  TrackHeader header = TrackHeader::make(layout, file_id, prefix);
  if (int err = write_full(out.get(), header.bytes.data(), header.bytes.size())) return std::unexpected(io_error(err));

  ChunkCipher cipher(result.file_key.span(), header, track_id);
  // One buffer: the chunk is read, sealed in place and written with its tag behind it.
  std::vector<std::uint8_t> buffer(kTrackChunkSize + kChunkTagSize);
  for (std::uint64_t i = 0; i < layout.chunk_count(); ++i) {
    std::size_t size = layout.chunk_plain_size(i);
    auto got = read_full(in.get(), buffer.data(), size);
    if (!got) return std::unexpected(io_error(got.error()));
    if (*got < size) return std::unexpected(E2eeError{E2eeError::Incomplete});
    cipher.seal(i, std::span(buffer.data(), size), std::span<std::uint8_t, kChunkTagSize>(buffer.data() + size, kChunkTagSize));
    if (int err = write_full(out.get(), buffer.data(), size + kChunkTagSize)) return std::unexpected(io_error(err));
  }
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
  Fd in(::open(encrypted.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(io_error(errno));
  std::array<std::uint8_t, kTrackHeaderSize> head{};
  auto got = read_full(in.get(), head.data(), head.size());
  if (!got) return std::unexpected(io_error(got.error()));
  auto header = TrackHeader::parse(std::span(head.data(), *got));
  if (!header) return std::unexpected(header.error());

  const TrackLayout& layout = header->layout;
  ChunkCipher cipher(file_key, *header, track_id);
  std::vector<std::uint8_t> buffer(std::size_t{layout.chunk_size} + kChunkTagSize);
  for (std::uint64_t i = 0; i < layout.chunk_count(); ++i) {
    std::size_t sealed = layout.chunk_plain_size(i) + kChunkTagSize;
    got = read_full(in.get(), buffer.data(), sealed);
    if (!got) return std::unexpected(io_error(got.error()));
    auto plain = cipher.open(i, std::span(buffer.data(), *got), buffer.data());
    if (!plain) return std::unexpected(plain.error());
    if (!on_chunk(std::span(buffer.data(), *plain))) return *header;
  }
  std::uint8_t extra = 0;
  got = read_full(in.get(), &extra, 1);
  if (!got) return std::unexpected(io_error(got.error()));
  if (*got != 0) return std::unexpected(E2eeError{E2eeError::BadFormat});
  return *header;
}

}  // namespace velmor
