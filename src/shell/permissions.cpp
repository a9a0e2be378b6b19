/*
 * Decides which commands a window may call and which URLs lie within its scopes. from_json turns a
 * grant into a Permissions value, or into nothing when a part is missing or mistyped, so a
 * half-read grant never comes out. allows then looks up the full command name exactly, while
 * url_in_scope tries its patterns in turn through glob_match and stops at the first that fits.
 */
#include "shell/permissions.hpp"

namespace velmor {

// Remembers only the latest star and, on a mismatch, returns to it and lets it take one more
// character. With "a*c" on "abcc" the star first takes nothing, then "b", then "bc", and the last
// "c" ends both. '/' has no special role, and an empty pattern matches only empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool Permissions::allows(std::string_view window_label, std::string_view command) const {
  return window_label == window && allowed.contains(command);
}

bool Permissions::url_in_scope(const std::vector<std::string>& scope, std::string_view url) {
  for (const auto& pattern : scope) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

std::optional<Permissions> Permissions::from_json(const Json& grant, std::string_view site_origin) {
  std::string site(site_origin);
  std::string site_www = site;
  if (auto sep = site_www.find("://"); sep != std::string::npos) site_www.insert(sep + 3, "www.");
  if (!grant.is_object()) return std::nullopt;
  Permissions out;
  auto window = grant.find("window");
  auto commands = grant.find("commands");
  if (window == grant.end() || !window->is_string() || commands == grant.end() || !commands->is_object())
    return std::nullopt;
  out.window = window->get<std::string>();
  for (const auto& [plugin, names] : commands->items()) {
    if (!names.is_array()) return std::nullopt;
    for (const auto& name : names) {
      if (!name.is_string()) return std::nullopt;
      out.allowed.insert("plugin:" + plugin + "|" + name.get<std::string>());
    }
  }
  auto read_scope = [&](const char* key, std::vector<std::string>& into) {
    auto it = grant.find(key);
    if (it == grant.end() || !it->is_array()) return false;
    for (const auto& p : *it) {
      if (!p.is_string()) return false;
      std::string pattern = p.get<std::string>();
      if (pattern.starts_with("{site_www}")) pattern.replace(0, 10, site_www);
      else if (pattern.starts_with("{site}")) pattern.replace(0, 6, site);
      into.push_back(std::move(pattern));
    }
    return true;
  };
  // An absent scope list refuses the whole grant, while an empty one is accepted and matches no
  // URL.
  if (!read_scope("httpScope", out.http_scope) || !read_scope("openerScope", out.opener_scope)) return std::nullopt;
  return out;
}

}  // namespace velmor
