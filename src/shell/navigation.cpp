#include "shell/navigation.hpp"

#include <glib.h>

#include <algorithm>

#include "shell/shell.hpp"

namespace velmor {

NavigationUrl parse_navigation_url(const std::string& text) {
  NavigationUrl out;
  out.text = text;
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), &error);
  if (!uri) {
    g_clear_error(&error);
    return out;
  }
  if (const char* scheme = g_uri_get_scheme(uri)) {
    out.scheme = scheme;
    std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  if (const char* host = g_uri_get_host(uri)) out.host = host;
  g_uri_unref(uri);
  return out;
}

bool may_show_in_main_frame(const NavigationUrl& url) { return url.scheme == kAssetScheme && url.host == "localhost"; }

}  // namespace velmor
