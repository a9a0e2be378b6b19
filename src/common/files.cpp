/*
 * Wraps the POSIX file calls so that short transfers and interrupting signals are handled in one
 * loop, repeat_io, and failures come back as error codes made from errno. The descriptor-level
 * reads and writes are built on that loop, and the functions that take a path open and close a
 * descriptor around them.
 */
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmor {

std::string os_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // In these two categories the value is an errno number, so the text matches the other
  // overload's; other categories have only their message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Forgets the descriptor before closing it, so the destructor does not close it again even when
// this fails. Answers 0 or the errno; the destructor drops that error.
int FileDescriptor::close() {
  int fd = fd_;
  fd_ = -1;
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

namespace {

// Repeats `step` (a read or write of what is left) until it is done, the file ends or it fails.
template <class Step>
std::expected<std::size_t, std::error_code> repeat_io(std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    // For a read this is the end of the file: the caller gets a short count, not an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

// pread leaves the descriptor's position alone, so this does not disturb reads that go on from it.
std::expected<std::size_t, std::error_code> read_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  return repeat_io(out.size(), [&](std::size_t done) {
    return ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
  });
}

std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out) {
  return repeat_io(out.size(), [&](std::size_t done) { return ::read(fd, out.data() + done, out.size() - done); });
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> data) {
  auto done = repeat_io(data.size(), [&](std::size_t at) { return ::write(fd, data.data() + at, data.size() - at); });
  if (!done) return std::unexpected(done.error());
  // write(2) answers 0 only for an empty write; a device that takes nothing more is an error.
  if (*done < data.size()) return std::unexpected(std::error_code(EIO, std::system_category()));
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view data) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> data) {
  // No O_CREAT: the file must exist already. Bytes written before a failure stay in it.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!file) return std::unexpected(last_os_error());
  if (auto written = write_all(file.get(), data); !written) return std::unexpected(written.error());
  // Closed by hand because some file systems report a failed write only at the close.
  if (int err = file.close(); err != 0) return std::unexpected(std::error_code(err, std::system_category()));
  return {};
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view content) {
  auto fail_errno = [] { return std::unexpected(last_os_error()); };
  // The temporary file lies beside the target so that the rename stays within one file system,
  // where it swaps the name in one step: a reader finds the old content or the new, not a mixture.
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno();
  if (auto written = write_all(fd, content); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(written.error());
  }
  // Synced before the rename, or a crash could leave the new name on content that never reached
  // the disk. The first error is the one kept.
  int sync_errno = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && sync_errno == 0) sync_errno = errno;
  if (sync_errno != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::error_code(sync_errno, std::system_category()));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Taken before the unlink, which may change errno.
    auto err = fail_errno();
    ::unlink(tmp.c_str());
    return err;
  }
  sync_parent_folder(target);
  return {};
}

// Makes the rename itself last through a crash. Failures are not reported, as the target already
// has its new content by then.
void sync_parent_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // A bare name such as "a.txt" has no parent part, so its folder is the current one.
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  std::string out;
  std::uint8_t buf[65536];
  for (;;) {
    auto n = read_full(fd.get(), buf);
    if (!n) return std::unexpected(n.error());
    out.append(reinterpret_cast<const char*>(buf), *n);
    // A short block means the end. A file of exactly 65536 bytes takes a second round, which reads
    // 0.
    if (*n < sizeof buf) return out;
  }
}

}  // namespace velmor
