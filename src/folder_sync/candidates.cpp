#include "folder_sync/candidates.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "common/text.hpp"
#include "common/threads.hpp"

namespace velmor {
namespace {

constexpr std::size_t kMaxStatThreads = 8;

bool is_audio_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() > 4) return false;
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 7> kExtensions = {"mp3", "m4a", "wav", "aac", "aif", "aiff", "flac"};
  bool listed = false;
  for (auto e : kExtensions) listed = listed || lower == e;
  return listed && is_valid_utf8(name);
}

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.' && is_valid_utf8(name); }

struct Listed {
  std::string name;
  bool folder;
};

// Reads one folder whole and closes it before anything below is opened, so the depth of the tree
// never costs more than one open folder. Types come from the listing; no file is examined here.
std::vector<Listed> list_folder(const std::string& folder, bool follow) {
  std::vector<Listed> out;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  // readdir answers null both at the end and on an error: what was listed before stays.
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (!is_hidden(name)) out.push_back({std::string(name), true});
    } else if (type == DT_REG && is_audio_name(name)) {
      out.push_back({std::string(name), false});
    }
    // Links, pipes, devices and sockets are never listed or followed.
  }
  ::closedir(dir);
  return out;
}

void walk(const std::string& folder, bool follow, std::vector<WalkEntry>& out) {
  for (auto& entry : list_folder(folder, follow)) {
    std::string path = join_path(folder, entry.name);
    if (entry.folder) walk(path, false, out);
    else out.push_back({std::move(path), 0});
  }
}

// A file's status costs a system call of its own; over a large library those calls, not the
// listing, are the walk's time, and they run well side by side.
void read_sizes(std::vector<WalkEntry>& entries, std::size_t first) {
  auto work = [&entries](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      struct stat st{};
      entries[i].size = ::lstat(entries[i].path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
  };
  const std::size_t n = entries.size() - first;
  const std::size_t threads = n < 4096 ? 1 : std::min<std::size_t>(hardware_threads(), kMaxStatThreads);
  split_over_ranges(n, threads, "velmor-stat", [&](std::size_t begin, std::size_t end) { work(first + begin, first + end); });
}

}  // namespace

void scan_folder(const std::string& folder, std::vector<WalkEntry>& out, bool with_sizes) {
  const std::size_t first = out.size();
  // The folder itself is the user's choice and is followed if it is a link; nothing below it is.
  walk(folder, true, out);
  if (with_sizes) read_sizes(out, first);
}

bool is_audio_file(std::string_view path) { return is_audio_name(last_component(path)); }

bool is_known_file(const Config& config, std::string_view path) {
  if (!is_valid_utf8(path)) return true;
  const std::string text(path);
  return config.imported.contains(text) || config.skipped.contains(text);
}

void consider_sync_candidate(SharedFolderSync& shared, std::string path) {
  FolderSyncShared& record = shared.record;
  if (!is_audio_file(path)) return;
  bool inside = false;
  for (const auto& folder : record.config.folders) {
    if (path_inside(path, folder)) {
      inside = true;
      break;
    }
  }
  if (!inside || is_known_file(record.config, path)) return;
  SyncPath key(std::move(path));
  if (record.in_flight.contains(key) || record.ready.contains(key)) return;
  struct stat st{};
  if (::lstat(key.raw().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto it = record.pending.find(key);
  if (it == record.pending.end()) {
    record.pending.emplace(std::move(key), PendingFile{size, shared.clock()});
    shared.stirred.notify_one();
  } else if (it->second.size != size) {
    it->second = PendingFile{size, shared.clock()};
  }
}

void scan_folder_candidates(SharedFolderSync& shared, const std::string& folder) {
  std::vector<WalkEntry> found;
  // The candidate rule reads each file's status itself.
  scan_folder(folder, found, /*with_sizes=*/false);
  for (auto& entry : found) consider_sync_candidate(shared, std::move(entry.path));
}

std::expected<std::string, FolderPickError> validate_new_folder(const std::vector<std::string>& folders,
                                                                const std::string& picked) {
  char* resolved = ::realpath(picked.c_str(), nullptr);
  if (!resolved) return std::unexpected(FolderPickError::CannotOpen);
  std::string canonical(resolved);
  std::free(resolved);
  struct stat st{};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(FolderPickError::NotAFolder);
  for (const auto& folder : folders) {
    if (path_inside(canonical, folder)) return std::unexpected(FolderPickError::AlreadySynced);
  }
  return canonical;
}

}  // namespace velmor
