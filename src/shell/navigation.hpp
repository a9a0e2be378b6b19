// A navigation the web view is about to make, as the window's policy sees it.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

struct NavigationUrl {
  std::string scheme;  // lower case
  std::string host;    // without port
  std::string text;    // the whole URL
  // The navigation follows the user's click or key press, not a script, a timer or a frame's load.
  bool user_gesture = false;
};

// Splits a URL into scheme and host; an unparsable text gives an empty scheme.
NavigationUrl parse_navigation_url(const std::string& text);

// The main frame shows only the shell's own pages: a data:, blob: or about: document (or any other)
// that reaches it is stopped before it is shown. A download link to one is not shown but saved, so
// it never comes to this.
bool may_show_in_main_frame(const NavigationUrl& url);

}  // namespace velmor
