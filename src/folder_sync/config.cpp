/*
 * Turns a user's record into JSON text and back, and keeps it in one file per user. Loading and
 * saving both start at folder_sync_state_path, which checks the user id before it touches the
 * disk. Loading parses the text and falls back to an empty record, trying first to move a
 * malformed file aside; saving writes the whole record again. Nothing is cached here and no lock
 * is taken, so calls share only the file on disk.
 */
#include "folder_sync/config.hpp"

#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "folder_sync/diagnostics.hpp"

namespace velmor {
namespace {

using PlainJson = nlohmann::json;

constexpr std::string_view kFolder = "folder-sync";

// Bytes that are not UTF-8 become the replacement character instead of raising an exception, so
// such a text does not read back the same. Other non-ASCII text is written as it is.
std::string quoted(const std::string& text) {
  return PlainJson(text).dump(-1, ' ', false, PlainJson::error_handler_t::replace);
}

// Entries follow the map's key order, so equal records give equal text. `last` drops the comma
// after the value, which JSON does not allow before the end of the object.
template <class Map, class Write>
void write_map(std::string& out, std::string_view key, const Map& map, Write write_value, bool last) {
  out += "  \"";
  out += key;
  out += "\": ";
  if (map.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    std::size_t i = 0;
    for (const auto& [k, v] : map) {
      out += "    " + quoted(k) + ": ";
      write_value(out, v);
      out += ++i < map.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += last ? "\n" : ",\n";
}

std::unexpected<std::string> malformed(std::string why) { return std::unexpected("malformed record: " + why); }

std::expected<std::vector<std::string>, std::string> folders_of(const PlainJson& v) {
  if (!v.is_array()) return malformed("folders is not a list");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return malformed("a folder is not a text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A map of texts to values of one JSON type. Negative, fractional and too large numbers are not
// sizes: they are not unsigned integers to the parser.
template <class V>
std::expected<std::map<std::string, V>, std::string> map_of(const PlainJson& v,
                                                            bool (PlainJson::*has_type)() const noexcept) {
  if (!v.is_object()) return malformed("a map is not an object");
  std::map<std::string, V> out;
  for (const auto& [k, value] : v.items()) {
    if (!(value.*has_type)()) return malformed("a value of \"" + k + "\" has the wrong type");
    // The parser has already folded equal keys inside a map into the last one, so emplace meets
    // each key once.
    out.emplace(k, value.template get<V>());
  }
  return out;
}

// A null pointer means the field is absent; a JSON null is present and fails the type check.
// Absent `skipped` or `tracks` leave their maps empty, and the first bad field rejects the whole
// record.
std::expected<Config, std::string> config_of(const PlainJson* folders, const PlainJson* imported,
                                             const PlainJson* skipped, const PlainJson* tracks) {
  if (!folders || !imported) return malformed("folders and imported are required");
  Config config;
  auto f = folders_of(*folders);
  if (!f) return std::unexpected(f.error());
  config.folders = std::move(*f);
  auto i = map_of<std::uint64_t>(*imported, &PlainJson::is_number_unsigned);
  if (!i) return std::unexpected(i.error());
  config.imported = std::move(*i);
  if (skipped) {
    auto s = map_of<std::uint64_t>(*skipped, &PlainJson::is_number_unsigned);
    if (!s) return std::unexpected(s.error());
    config.skipped = std::move(*s);
  }
  if (tracks) {
    auto t = map_of<std::string>(*tracks, &PlainJson::is_string);
    if (!t) return std::unexpected(t.error());
    config.tracks = std::move(*t);
  }
  return config;
}

bool only_whitespace(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// Renames "<id>.json" to "<id>.json.bad" without replacing an earlier one ("<id>.json.bad.2", ...).
void keep_aside(const std::filesystem::path& file) {
  for (int n = 1; n <= 100; ++n) {
    std::filesystem::path aside = file;
    aside += n == 1 ? ".bad" : ".bad." + std::to_string(n);
    // link fails when the target name exists, so it claims a free name in one step where rename
    // would replace the earlier copy. Both names point to the file until unlink, so its content
    // stays reachable throughout.
    if (::link(file.c_str(), aside.c_str()) == 0) {
      ::unlink(file.c_str());
      return;
    }
    if (errno == EEXIST) continue;
    // Volumes without hard links: a plain rename, still never over an existing file.
    if (::access(aside.c_str(), F_OK) != 0 && ::rename(file.c_str(), aside.c_str()) == 0) return;
    break;
  }
  // Reached after 100 taken names or another error; the file then keeps its own name.
  folder_sync_debug("could not keep the unreadable record " + file.string() + " aside");
}

}  // namespace

// The id becomes a file name, and neither "/" nor "." passes, so "../x" cannot lead out of the
// folder.
bool is_valid_record_user(std::string_view user_id) {
  if (user_id.empty()) return false;
  for (char c : user_id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::filesystem::path, FolderRecordError> folder_sync_state_path(const AppPaths& paths,
                                                                               std::string_view user_id) {
  if (!is_valid_record_user(user_id)) return std::unexpected(FolderRecordError{FolderRecordError::BadUser, {}});
  if (paths.data_dir.empty()) return std::unexpected(FolderRecordError{FolderRecordError::NoDataFolder, {}});
  std::filesystem::path folder = paths.data_dir / kFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(FolderRecordError{FolderRecordError::Io, os_error_text(ec)});
  return folder / (std::string(user_id) + ".json");
}

std::expected<Config, FolderRecordError> load_folder_sync_state(const AppPaths& paths, std::string_view user_id) {
  auto path = folder_sync_state_path(paths, user_id);
  if (!path) return std::unexpected(path.error());
  auto text = read_file(*path);
  // A failed read leaves the file alone; only text that was read and did not parse can be moved
  // aside.
  if (!text) return Config{};
  auto config = parse_config(*text);
  if (!config) {
    // A blank file holds nothing worth keeping and stays in place.
    if (!only_whitespace(*text)) keep_aside(*path);
    return Config{};
  }
  return std::move(*config);
}

std::expected<void, FolderRecordError> save_folder_sync_state(const AppPaths& paths, std::string_view user_id,
                                                              const Config& config) {
  auto path = folder_sync_state_path(paths, user_id);
  if (!path) return std::unexpected(path.error());
  // "<id>.json" goes through "<id>.json.tmp" and a rename.
  auto written = write_file_atomically(*path, serialize_config(config));
  if (!written) return std::unexpected(FolderRecordError{FolderRecordError::Io, os_error_text(written.error())});
  return {};
}

std::string serialize_config(const Config& config) {
  std::string out = "{\n  \"folders\": ";
  if (config.folders.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < config.folders.size(); ++i) {
      out += "    " + quoted(config.folders[i]);
      out += i + 1 < config.folders.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += ",\n";
  // Plain decimal digits, which map_of accepts as unsigned when the record is read back.
  auto size = [](std::string& o, std::uint64_t v) { o += std::to_string(v); };
  auto text = [](std::string& o, const std::string& v) { o += quoted(v); };
  write_map(out, "imported", config.imported, size, false);
  write_map(out, "skipped", config.skipped, size, false);
  write_map(out, "tracks", config.tracks, text, true);
  out += "}";
  return out;
}

std::expected<Config, std::string> parse_config(std::string_view text) {
  // The parser keeps the last of two equal keys; at the top level that makes the file malformed.
  bool top_is_object = false;
  bool duplicate = false;
  std::set<std::string> top_keys;
  // The top object starts at depth 0 and its keys arrive at depth 1; keys of the nested maps are
  // at depth 2 and are not checked. In {"folders":[],"folders":[]} the second insert fails and
  // sets `duplicate`.
  auto watch_keys = [&](int depth, PlainJson::parse_event_t event, PlainJson& parsed) {
    if (event == PlainJson::parse_event_t::object_start && depth == 0) top_is_object = true;
    if (event == PlainJson::parse_event_t::key && depth == 1 && top_is_object &&
        !top_keys.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  PlainJson doc;
  try {
    // With exceptions off, a syntax error yields a discarded value, tested below.
    doc = PlainJson::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
  } catch (const std::exception& e) {
    return malformed(e.what());
  }
  if (doc.is_discarded()) return malformed("not JSON");
  if (duplicate) return malformed("a key is given twice");

  auto field = [&](const char* key) -> const PlainJson* {
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
  };
  // Other top-level keys are ignored.
  if (doc.is_object()) return config_of(field("folders"), field("imported"), field("skipped"), field("tracks"));
  if (doc.is_array()) {
    if (doc.size() > 4) return malformed("too many fields");
    // By position: folders, imported, skipped, tracks. [["/m"],{}] has two items, so at(2) and
    // at(3) are null and both optional maps stay empty.
    auto at = [&](std::size_t i) -> const PlainJson* { return i < doc.size() ? &doc[i] : nullptr; };
    return config_of(at(0), at(1), at(2), at(3));
  }
  return malformed("not an object");
}

}  // namespace velmor
