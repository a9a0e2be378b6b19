#include "playback/reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/files.hpp"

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

std::expected<Bytes, PlaybackError> read_remote(const std::string&, std::uint64_t, std::uint64_t) {
  return std::unexpected(PlaybackFetchError{"remote sources are not available in this build"});
}

}  // namespace

std::string playback_error_text(const PlaybackError& error) {
  return std::visit(Overload{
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
  return std::unexpected(PlaybackIoError{"encrypted streams are not available in this build"});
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
