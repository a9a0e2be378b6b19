/*
 * Loads the permission file from the source tree and checks what it grants: which commands a
 * window may call, and which addresses the HTTP and opener scopes cover. The tests read the real
 * configuration, so an edit there can fail here. The glob matcher is tested on its own at the end.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmor {
namespace {

Permissions load() {
  std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/config/permissions.json");
  std::stringstream text;
  text << in.rdbuf();
  auto p = Permissions::from_json(Json::parse(text.str()), "https://velmor.example");
  EXPECT_TRUE(p.has_value());
  // A function that returns a value cannot use ASSERT, so a failed load is recorded above and the
  // tests go on with empty permissions.
  return p.value_or(Permissions{});
}

TEST(Permissions, TheWindowsGrant) {
  Permissions p = load();
  // The exact count makes any command added to or taken from the file show up here, even one not
  // named below.
  EXPECT_EQ(p.allowed.size(), 116u);
  for (const char* allowed : {"plugin:dialog|open", "plugin:process|restart", "plugin:window|toggle_maximize",
                              "plugin:window|title", "plugin:http|fetch_send", "plugin:opener|open_url",
                              "plugin:updater|download_and_install", "plugin:event|listen", "plugin:desktop|playing",
                              "plugin:desktop|set_settings"}) {
    EXPECT_TRUE(p.allows("main", allowed)) << allowed;
  }
  // Names must match exactly: a capital letter or a trailing blank is enough for a refusal.
  for (const char* refused : {"plugin:window|maximize", "plugin:window|set_title", "plugin:dialog|save",
                              "plugin:dialog|message", "plugin:process|exit", "plugin:opener|open_path",
                              "plugin:Window|title", "plugin:window|title "}) {
    EXPECT_FALSE(p.allows("main", refused)) << refused;
  }
  // The grant belongs to the window's label: "main" may call this same command.
  EXPECT_FALSE(p.allows("other", "plugin:dialog|open"));
}

TEST(Permissions, Scopes) {
  Permissions p = load();
  struct Case { const char* url; bool http; bool opener; };
  // The two scopes differ on purpose in these rows: the opener takes any of the web addresses,
  // while HTTP needs https and the site's own host, not one that merely begins with its name.
  for (auto c : {Case{"https://velmor.example/api/search?q=1", true, true},
                 Case{"https://www.velmor.example/api/x", true, true},
                 Case{"https://velmor.example.evil.test/api", false, true},
                 Case{"https://backend.example/rest/v1/tracks", false, true},
                 Case{"http://velmor.example/api", false, true}, Case{"mailto:help@velmor.example", false, true},
                 Case{"tel:+123", false, true}, Case{"file:///etc/passwd", false, false},
                 Case{"javascript:alert(1)", false, false}}) {
    EXPECT_EQ(Permissions::url_in_scope(p.http_scope, c.url), c.http) << c.url;
    EXPECT_EQ(Permissions::url_in_scope(p.opener_scope, c.url), c.opener) << c.url;
  }
}

TEST(Glob, StarMatchesAnyRun) {
  EXPECT_TRUE(glob_match("a*b*c", "aXbYc"));
  EXPECT_TRUE(glob_match("*", ""));
  // The pattern must cover the whole text: after "ab" the rest " c" is left over.
  EXPECT_FALSE(glob_match("a*b", "ab c"));
  EXPECT_TRUE(glob_match("https://x/*", "https://x/"));
  EXPECT_FALSE(glob_match("https://x/*", "https://x"));
}

}  // namespace
}  // namespace velmor
