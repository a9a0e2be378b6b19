// Which shell and plugin commands the window may call, and the URL scopes that bound them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/reply.hpp"

namespace velmor {

struct Permissions {
  std::string window;                    // the one window the grant applies to
  std::set<std::string, std::less<>> allowed;  // full names: "plugin:window|set_focus"
  std::vector<std::string> http_scope;    // URL patterns with "*" wildcards
  std::vector<std::string> opener_scope;

  bool allows(std::string_view window_label, std::string_view command) const;
  static bool url_in_scope(const std::vector<std::string>& scope, std::string_view url);
  // Reads the resolved grant (commands per plugin, scopes); scope patterns that begin with
  // "{site}" or "{site_www}" start with the web site's origin, without or with "www.".
  static std::optional<Permissions> from_json(const Json& grant, std::string_view site_origin);
};

// "*" matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velmor
