#include "folder_sync/candidates.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>

#include "common/text.hpp"

namespace velmor {
namespace {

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
  std::uint64_t size;  // audio files only
};

// Reads one folder whole and closes it before anything below is opened, so the depth of the tree
// never costs more than one open folder.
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
    struct stat st{};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (!is_hidden(name)) out.push_back({std::string(name), true, 0});
    } else if (type == DT_REG && is_audio_name(name)) {
      std::uint64_t size = 0;
      if (have_stat || ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        size = static_cast<std::uint64_t>(st.st_size);
      out.push_back({std::string(name), false, size});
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
    else out.push_back({std::move(path), entry.size});
  }
}

}  // namespace

void scan_folder(const std::string& folder, std::vector<WalkEntry>& out) {
  // The folder itself is the user's choice and is followed if it is a link; nothing below it is.
  walk(folder, true, out);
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
  } else if (it->second.size != size) {
    it->second = PendingFile{size, shared.clock()};
  }
}

void scan_folder_candidates(SharedFolderSync& shared, const std::string& folder) {
  std::vector<WalkEntry> found;
  scan_folder(folder, found);
  for (auto& entry : found) consider_sync_candidate(shared, std::move(entry.path));
}

std::expected<std::string, std::string> validate_new_folder(const std::vector<std::string>& folders,
                                                            const std::string& picked) {
  char* resolved = ::realpath(picked.c_str(), nullptr);
  if (!resolved) return std::unexpected(std::string("That folder couldn't be opened"));
  std::string canonical(resolved);
  std::free(resolved);
  struct stat st{};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(std::string("Pick a folder, not a file"));
  for (const auto& folder : folders) {
    if (path_inside(canonical, folder)) return std::unexpected(std::string("That folder is already synced"));
  }
  return canonical;
}

}  // namespace velmor
