/*
 * Compares and takes apart paths as text alone, without asking the file system. Equality, order
 * and the containment test work on the key from normalized, while last_component and join_path
 * work on the text as given.
 */
#include "folder_sync/sync_path.hpp"

#include <algorithm>

namespace velmor {
namespace {

// "/a//./b/" gives "/a/b"; "." gives the empty key, and "/" stays "/".
std::string normalized(std::string_view raw) {
  std::string key;
  key.reserve(raw.size());
  const bool absolute = !raw.empty() && raw.front() == '/';
  std::size_t i = 0;
  while (i < raw.size()) {
    while (i < raw.size() && raw[i] == '/') ++i;
    std::size_t end = raw.find('/', i);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view part = raw.substr(i, end - i);
    i = end;
    if (part.empty() || part == ".") continue;
    if (!key.empty() || absolute) key.push_back('/');
    key.append(part);
  }
  if (absolute && key.empty()) key.push_back('/');
  return key;
}

// In a key the separator must sort before every byte a component can hold.
unsigned rank(char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; }

}  // namespace

SyncPath::SyncPath(std::string raw) : raw_(std::move(raw)), key_(normalized(raw_)) {}

std::strong_ordering operator<=>(const SyncPath& a, const SyncPath& b) {
  const std::string& x = a.key_;
  const std::string& y = b.key_;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    // In plain byte order "-" (45) comes before "/" (47); here "/" ranks 0 and "-" ranks 46.
    if (x[i] != y[i]) return rank(x[i]) <=> rank(y[i]);
  }
  return x.size() <=> y.size();
}

bool path_inside(std::string_view path, std::string_view folder) {
  const std::string p = normalized(path);
  const std::string f = normalized(folder);
  const bool p_abs = !p.empty() && p.front() == '/';
  const bool f_abs = !f.empty() && f.front() == '/';
  if (p_abs != f_abs) return false;
  // An empty key is the folder "." and holds every relative path; absolute ones were turned away
  // above.
  if (f.empty() || f == "/") return true;
  if (!p.starts_with(f)) return false;
  // Folder "/a/b" must not match "/a/bc": there p[4] is "c", not "/".
  return p.size() == f.size() || p[f.size()] == '/';
}

std::string_view last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/a/b/." drops its "." and goes round again to find "b".
    if (name != ".") return name == ".." ? std::string_view() : name;
    path.remove_suffix(name.size());
  }
  return {};
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  // An empty folder gets the slash too, so the result is then absolute.
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace velmor
