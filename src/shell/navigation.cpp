/*
 * Splits a URL with GLib's parser and judges it for the main frame. A text that fails to parse
 * keeps an empty host, so the check turns it down.
 */
#include "shell/navigation.hpp"

#include <glib.h>

#include "common/text.hpp"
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
  // Lowered because the check below compares schemes exactly.
  if (const char* scheme = g_uri_get_scheme(uri)) out.scheme = ascii_lower(scheme);
  if (const char* host = g_uri_get_host(uri)) out.host = host;
  g_uri_unref(uri);
  return out;
}

bool may_show_in_main_frame(const NavigationUrl& url) { return url.scheme == kAssetScheme && url.host == "localhost"; }

}  // namespace velmor
