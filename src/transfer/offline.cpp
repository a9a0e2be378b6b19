/*
 * Places a user's offline files in the data folder and keeps the manifest that lists them. A path
 * is built from the application's data folder, the user id and a checked name, while the manifest
 * goes through `OfflineEntry` to JSON and back. Reading is all or nothing: one bad item makes the
 * whole list empty. Writing replaces the full list, so a caller that changes one entry must pass
 * the others along too. No state is held between calls.
 */
#include "transfer/offline.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/files.hpp"

namespace velmor {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::size_t kMaxFileName = 127;

// Accepts both integer forms of the JSON library, since a value built in code from a signed int is
// not tagged unsigned. So 5 passes in either form, while -1, 5.0 and "5" give nothing.
std::optional<std::uint64_t> unsigned_member(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Parses strictly: besides what the JSON grammar refuses, an object that names one key twice.
std::optional<Json> parse_without_duplicates(std::string_view text) {
  // One key set per object still open, innermost last, so a key may recur at another depth or in a
  // sibling: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    // Returning true keeps every parsed value. The callback only notes a duplicate, and the flag
    // is judged after the parse, because the library by itself accepts repeated keys.
    return true;
  };
  Json value = Json::parse(text, check, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::filesystem::path, OfflineError> offline_dir(const AppPaths& paths, const Uuid& user) {
  // An empty data folder would otherwise yield the relative path "Offline/...", created wherever
  // the process happens to run.
  if (paths.data_dir.empty()) return std::unexpected(OfflineError{OfflineError::NoDataFolder, {}});
  std::filesystem::path dir = paths.data_dir / "Offline" / user.text();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(OfflineError{OfflineError::Io, os_error_text(ec)});
  return dir;
}

// The explicit ranges do not depend on the locale, and bytes above 127 match none of them.
// "a-1.bin" passes; "../x" fails on its first dot and "a/b" on the slash.
bool is_offline_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

std::expected<std::string, OfflineError> validate_file_name(std::string_view name) {
  if (!is_offline_file_name(name)) return std::unexpected(OfflineError{OfflineError::BadName, {}});
  return std::string(name);
}

// Because the folder comes first, a refused name still leaves it created. Whether the file itself
// exists is not looked at.
std::expected<std::filesystem::path, OfflineError> offline_file(const AppPaths& paths, const Uuid& user,
                                                                std::string_view name) {
  auto dir = offline_dir(paths, user);
  if (!dir) return std::unexpected(dir.error());
  auto valid = validate_file_name(name);
  if (!valid) return std::unexpected(valid.error());
  return *dir / *valid;
}

Json OfflineEntry::to_json() const {
  Json out = Json::object();
  out["trackId"] = track_id;
  out["file"] = file;
  out["size"] = size;
  out["downloadedAt"] = downloaded_at;
  out["track"] = track;
  out["grant"] = grant;
  return out;
}

std::optional<OfflineEntry> OfflineEntry::from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // The pointer refers into `value` and is null only when the key is absent; a member that holds
  // JSON null still counts as present.
  auto member = [&](std::string_view key) -> const Json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const Json* track_id = member("trackId");
  const Json* file = member("file");
  const Json* size = member("size");
  const Json* downloaded_at = member("downloadedAt");
  const Json* track = member("track");
  const Json* grant = member("grant");
  // `track` may be any JSON value, null included, but has to be there.
  if (!track_id || !track_id->is_string() || !file || !file->is_string() || !size || !downloaded_at || !track)
    return std::nullopt;
  auto size_value = unsigned_member(*size);
  auto time_value = unsigned_member(*downloaded_at);
  if (!size_value || !time_value) return std::nullopt;
  return OfflineEntry{.track_id = track_id->get<std::string>(),
                      .file = file->get<std::string>(),
                      .size = *size_value,
                      .downloaded_at = *time_value,
                      .track = *track,
                      .grant = grant ? *grant : Json(nullptr)};
}

std::vector<OfflineEntry> read_manifest(const std::filesystem::path& dir) {
  auto text = read_file(dir / kManifestName);
  if (!text) return {};
  auto parsed = parse_without_duplicates(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<OfflineEntry> entries;
  entries.reserve(parsed->size());
  for (const auto& item : *parsed) {
    auto entry = OfflineEntry::from_json(item);
    if (!entry) return {};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// An empty list is written as "[]", which reads back as an empty list.
std::expected<void, std::string> write_manifest(const std::filesystem::path& dir,
                                                const std::vector<OfflineEntry>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) list.push_back(entry.to_json());
  // Text from the pages is valid UTF-8 already; replacing keeps the writer from ever throwing.
  std::string text = list.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto written = write_file_atomically(dir / kManifestName, text);
  if (!written) return std::unexpected(os_error_text(written.error()));
  return {};
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, and casting -1 would wrap to
  // 18446744073709551615.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace velmor
