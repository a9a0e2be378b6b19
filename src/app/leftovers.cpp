/*
 * Deletes what interrupted runs left behind in the offline, folder-sync and staging folders. It
 * has to run before transfers start, because it cannot tell a live .part or staging file from an
 * abandoned one. File system errors are swallowed, so a missing folder simply yields no entries.
 */
#include "app/leftovers.hpp"

#include <set>
#include <string>

#include "commands/upload.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "transfer/offline.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// is_regular_file follows links, so a link to a regular file passes it; the second test is what
// excludes links.
bool is_plain_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && !entry.is_symlink(ec);
}

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The names the folder's manifest lists; none when it is there but damaged, since then nobody can
// tell which files are the user's downloads.
std::optional<std::set<std::string>> listed_files(const fs::path& dir) {
  auto text = read_file(dir / "manifest.json");
  if (!text) return std::set<std::string>{};
  std::set<std::string> names;
  for (const auto& entry : read_manifest(dir)) names.insert(entry.file);
  // No names can mean an empty list or damage, so the raw text decides: "[]" gives an empty set,
  // while "{" gives nullopt.
  if (names.empty()) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_array() || !parsed.empty()) return std::nullopt;
  }
  return names;
}

void clean_offline_folder(const fs::path& dir) {
  auto listed = listed_files(dir);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!is_plain_file(entry)) continue;
    std::string name = entry.path().filename().string();
    if (name == "manifest.json") continue;
    bool unfinished = name.ends_with(".part") || name == "manifest.json.tmp";
    // With a damaged manifest, listed is empty and this stays false, so just the unfinished files
    // go.
    bool unlisted = listed && is_offline_file_name(name) && !listed->contains(name);
    if (unfinished || unlisted) remove_file(entry.path());
  }
}

}  // namespace

void remove_leftovers(const AppPaths& paths) {
  std::error_code ec;
  // An empty base would make the joined path relative, and the sweep would run in the current
  // directory.
  if (!paths.data_dir.empty()) {
    for (const auto& user : fs::directory_iterator(paths.data_dir / "Offline", ec)) {
      std::string name = user.path().filename().string();
      auto id = Uuid::parse(name);
      // The name must equal the id's own text, so another spelling that parses is passed over.
      // Refusing links keeps the cleaning inside Offline.
      if (id && id->text() == name && user.is_directory(ec) && !user.is_symlink(ec)) clean_offline_folder(user.path());
    }
    for (const auto& entry : fs::directory_iterator(paths.data_dir / "folder-sync", ec))
      if (is_plain_file(entry) && entry.path().filename().string().ends_with(".json.tmp")) remove_file(entry.path());
  }
  if (!paths.cache_dir.empty()) {
    // Upload tokens live only in memory: whatever a staging file belonged to is gone.
    for (const auto& entry : fs::directory_iterator(staging_dir(paths), ec))
      if (is_plain_file(entry)) remove_file(entry.path());
  }
}

}  // namespace velmor
