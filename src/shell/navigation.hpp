// A navigation the web view is about to make, as the window's policy sees it.
#pragma once

#include <string>

namespace velmor {

struct NavigationUrl {
  std::string scheme;  // lower case
  std::string host;    // without port
  std::string text;    // the whole URL
};

// Splits a URL into scheme and host; an unparsable text gives an empty scheme.
NavigationUrl parse_navigation_url(const std::string& text);

}  // namespace velmor
