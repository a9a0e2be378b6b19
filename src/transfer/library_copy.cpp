/*
 * Stores each user's library entries as files named after their key, under the data folder's
 * "Library" and the user's id. Reading, writing and removing an entry all go through entry_path,
 * which checks the key and then has copy_dir make the folders, so even a read creates them. A
 * write first measures the folder afresh, so no running total has to be kept in step with the
 * disk. clear_copy builds its path itself and so does not create what it is about to delete.
 */
#include "transfer/library_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "common/files.hpp"

namespace velmor {
namespace {

constexpr std::size_t kMaxKey = 100;
constexpr std::string_view kEntrySuffix = ".json";

std::filesystem::path library_root(const AppPaths& paths) { return paths.data_dir / "Library"; }

std::unexpected<CopyError> io_error(const std::error_code& ec) { return std::unexpected(CopyError{CopyError::Io, os_error_text(ec)}); }

std::expected<std::filesystem::path, CopyError> entry_path(const AppPaths& paths, const Uuid& user,
                                                           std::string_view key) {
  // Checked before the disk is touched. The key becomes a file name, and since the allowed
  // characters include neither a slash nor a dot, it cannot lead out of the user's folder.
  if (!is_copy_key(key)) return std::unexpected(CopyError{CopyError::BadKey, {}});
  auto dir = copy_dir(paths, user);
  if (!dir) return std::unexpected(dir.error());
  return *dir / (std::string(key) + std::string(kEntrySuffix));
}

struct Usage {
  std::uint64_t bytes = 0;
  std::size_t entries = 0;
};

// What the folder holds besides `except`: its entries and their sizes.
Usage usage_besides(const std::filesystem::path& dir, const std::filesystem::path& except) {
  Usage usage;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
    // The two paths compare equal because both are built from the same folder path. Everything
    // else in the folder counts, whatever its name.
    if (item.path() == except) continue;
    std::error_code size_ec;
    auto size = item.file_size(size_ec);
    // An item whose size cannot be read, for example one removed meanwhile, counts neither as
    // bytes nor as an entry.
    if (size_ec) continue;
    usage.bytes += size;
    ++usage.entries;
  }
  return usage;
}

}  // namespace

bool is_copy_key(std::string_view key) {
  // "tracks-2" is a key; "-tracks", "Tracks" and "a.b" are not.
  if (key.empty() || key.size() > kMaxKey || key.front() == '-') return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::expected<std::filesystem::path, CopyError> copy_dir(const AppPaths& paths, const Uuid& user) {
  if (paths.data_dir.empty()) return std::unexpected(CopyError{CopyError::NoDataFolder, {}});
  std::filesystem::path root = library_root(paths);
  std::filesystem::path dir = root / user.text();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return io_error(ec);
  // Made private whatever the umask was when they were first made.
  for (const auto& folder : {root, dir}) {
    // Repeated on each call, for these two folders only; the data folder itself keeps its
    // permissions. Replacing leaves the owner full access and everybody else none.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    if (ec) return io_error(ec);
  }
  return dir;
}

std::expected<std::optional<RawFile>, CopyError> read_copy_entry(const AppPaths& paths, const Uuid& user,
                                                                 std::string_view key) {
  auto path = entry_path(paths, user, key);
  if (!path) return std::unexpected(path.error());
  // O_NOFOLLOW makes a symbolic link in the entry's place an error instead of reading its target.
  auto file = std::make_shared<FileDescriptor>(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!*file) {
    std::error_code ec = last_os_error();
    // A missing entry is an ordinary result: success holding an empty optional, distinct from an
    // I/O error.
    if (ec.value() == ENOENT) return std::optional<RawFile>{};
    return io_error(ec);
  }
  struct stat info{};
  // Asks the open descriptor, not the path, so type and size belong to the very file that will be
  // read even if the entry is replaced meanwhile.
  if (::fstat(file->get(), &info) != 0) return io_error(last_os_error());
  if (!S_ISREG(info.st_mode)) return std::optional<RawFile>{};
  return std::optional<RawFile>{RawFile{std::move(file), static_cast<std::uint64_t>(info.st_size)}};
}

std::expected<void, CopyError> write_copy_entry(const AppPaths& paths, const Uuid& user, std::string_view key,
                                                std::span<const std::uint8_t> bytes) {
  auto path = entry_path(paths, user, key);
  if (!path) return std::unexpected(path.error());
  if (bytes.size() > kMaxCopyEntry) return std::unexpected(CopyError{CopyError::TooLarge, {}});
  // The entry being replaced is left out, so rewriting is not counted twice. With entries of 40,
  // 30 and 20 bytes, rewriting the 30 with 50 finds 2 others of 60 bytes, and the limits are
  // checked against 3 entries and 110 bytes. Reaching a limit exactly is allowed.
  Usage others = usage_besides(path->parent_path(), *path);
  if (others.entries + 1 > kMaxCopyEntries || others.bytes + bytes.size() > kMaxCopyTotal)
    return std::unexpected(CopyError{CopyError::Full, {}});
  auto written = write_file_atomically(
      *path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return io_error(written.error());
  return {};
}

std::expected<void, CopyError> remove_copy_entry(const AppPaths& paths, const Uuid& user, std::string_view key) {
  auto path = entry_path(paths, user, key);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Removing an entry that does not exist sets no error, so it counts as success.
  std::filesystem::remove(*path, ec);
  if (ec) return io_error(ec);
  return {};
}

std::expected<void, CopyError> clear_copy(const AppPaths& paths, const std::optional<Uuid>& user) {
  if (paths.data_dir.empty()) return std::unexpected(CopyError{CopyError::NoDataFolder, {}});
  // Without a user the whole library folder goes, with the copies of all users. A folder that is
  // already gone is no error.
  std::filesystem::path target = user ? library_root(paths) / user->text() : library_root(paths);
  std::error_code ec;
  std::filesystem::remove_all(target, ec);
  if (ec) return io_error(ec);
  return {};
}

std::string copy_error_text(const CopyError& error) {
  switch (error.kind) {
    case CopyError::NoDataFolder:
      return std::string(kNoDataFolder);
    case CopyError::BadKey:
      return "Invalid library copy key";
    case CopyError::TooLarge:
      return "This part of the library is too large to keep on this computer";
    case CopyError::Full:
      return "The library copy on this computer is full";
    // Leaves the switch to return the system's own text, which io_error stored in detail. With no
    // default case, the compiler can warn when a new kind is not handled here.
    case CopyError::Io:
      break;
  }
  return error.detail;
}

}  // namespace velmor
