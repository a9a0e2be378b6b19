// File-system paths of files on their way to the pages, compared component by component: "/a//b",
// "/a/./b" and "/a/b/" are one path, and "/a/b" sorts before "/a-b".
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

class SyncPath {
 public:
  explicit SyncPath(std::string raw);

  // The path as it was given; the operating system's bytes, not necessarily UTF-8.
  const std::string& raw() const { return raw_; }
  // Components joined by single "/", with a leading "/" for an absolute path; "." components dropped.
  const std::string& key() const { return key_; }

  friend bool operator==(const SyncPath& a, const SyncPath& b) { return a.key_ == b.key_; }
  // Component order: each component compared bytewise, a shorter prefix first.
  friend std::strong_ordering operator<=>(const SyncPath& a, const SyncPath& b);

 private:
  std::string raw_;
  std::string key_;
};

struct SyncPathHash {
  std::size_t operator()(const SyncPath& p) const noexcept { return std::hash<std::string>{}(p.key()); }
};

// Whether `path` lies inside `folder` (or is it), comparing whole components; ".." is an ordinary
// component, so nothing is resolved.
bool path_inside(std::string_view path, std::string_view folder);

// The last component of a path, or the empty text when there is none ("/", a path ending in "..").
std::string_view last_component(std::string_view path);

// Joins a folder and an entry name with one "/".
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace velmor
