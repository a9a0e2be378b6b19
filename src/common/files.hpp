// File helpers shared by the records the program rewrites in place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor {

// The system's description of an error and its number: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

// Writes `content` beside `target` as "<name>.tmp" (so "manifest.json" goes through
// "manifest.json.tmp"), flushes it to disk, renames it over the target and flushes the folder, so a
// crash leaves either the old or the new file, never half of one. The file is created readable by
// the owner only.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view content);

// Flushes the folder that holds `path`, so that a rename into it is on disk too. Best effort: some
// file systems refuse to flush a folder, and the rename has happened either way.
void sync_parent_folder(const std::filesystem::path& path);

// An open file descriptor, closed with its owner.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, for files that were written: their close error counts. Answers 0 or the errno.
  int close();

 private:
  int fd_;
};

// The error of the last failed system call.
std::error_code last_os_error();

// Reads up to `out.size()` bytes at `offset`, fewer only at the end of the file.
std::expected<std::size_t, std::error_code> read_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
// Reads from the file's position until `out` is full or the file ends.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out);
// Writes all of `data` at the file's position, through short writes and interruptions.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> data);
std::expected<void, std::error_code> write_all(int fd, std::string_view data);
// Appends all of `data` to an existing file, never creating it: a file removed behind the
// writer's back stays removed. The close's error counts.
std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> data);

// Reads a whole file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace velmor
