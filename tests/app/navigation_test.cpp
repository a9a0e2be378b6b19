/*
 * Pins the decisions about which addresses the app may load, and the identity built into its
 * configuration. An address string goes through `parse_navigation_url` first, and the parsed value
 * feeds either `navigation_decision` or `may_show_in_main_frame`. The click is not part of the
 * address, so the test sets `user_gesture` on the parsed value before asking. The main frame rule
 * is the stricter one: `data:` and `blob:` pages pass the first and fail the second.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(NavigationPolicy, DecidesByTheUrlsSchemeAndHost) {
  // `opener`: handed to the system when the user clicked; without a click nothing ever is.
  struct Case { const char* url; bool allow; bool opener; };
  for (auto c : {Case{"app://localhost/index.html", true, false}, Case{"app://localhost/home/?x=1#y", true, false},
                 Case{"app://LOCALHOST/", false, false}, Case{"app://evil.test/", false, false},
                 Case{"about:blank", false, false}, Case{"about:srcdoc", false, false},
                 Case{"blob:app://localhost/1234", true, false},
                 Case{"data:text/html,hi", true, false}, Case{"https://example.org/", false, true},
                 Case{"HTTP://example.org/", false, true}, Case{"http://localhost/", false, true},
                 Case{"mailto:a@b.c", false, true}, Case{"mailto:a@b.c?attach=/home/u/.ssh/id_ed25519", false, true},
                 Case{"tel:+1555", false, true},
                 Case{"file:///home/user/song.mp3", false, false}, Case{"velmor://share/x", false, false},
                 Case{"ipc://localhost/debug_log", false, false}, Case{"javascript:void(0)", false, false},
                 Case{"not a url", false, false}}) {
    for (bool gesture : {true, false}) {
      NavigationUrl url = parse_navigation_url(c.url);
      url.user_gesture = gesture;
      auto d = navigation_decision(url);
      EXPECT_EQ(d.allow, c.allow) << c.url << " gesture " << gesture;
      // `allow` is expected to be the same with and without a click; the click changes just the
      // hand-over. For `tel:+1555` that means true with one and false without.
      EXPECT_EQ(d.hand_to_opener, c.opener && gesture) << c.url << " gesture " << gesture;
    }
  }
}

TEST(NavigationPolicy, TheMainFrameShowsOnlyOurOwnPages) {
  struct Case { const char* url; bool shown; };
  for (auto c : {Case{"app://localhost/index.html", true}, Case{"app://localhost/sign-in/", true},
                 Case{"app://elsewhere/", false}, Case{"data:text/html,<h1>x</h1>", false},
                 Case{"blob:app://localhost/5f2c", false}, Case{"about:blank", false},
                 Case{"https://example.org/", false}, Case{"", false}}) {
    EXPECT_EQ(may_show_in_main_frame(parse_navigation_url(c.url)), c.shown) << c.url;
  }
}

TEST(AppContext, CarriesTheProgramsIdentity) {
  auto context = build_app_context();
  // Stops here on failure, since the lines below dereference the context.
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->config.product_name, "Velmor");
  EXPECT_EQ(context->package.version, "0.1.8");
  EXPECT_EQ(context->config.identifier, "app.velmor.desktop");
  EXPECT_EQ(context->config.plugins["deep-link"]["desktop"]["schemes"][0], "velmor");
  EXPECT_TRUE(context->config.plugins["updater"]["endpoints"][0].get<std::string>().ends_with(
      "/storage/v1/object/public/downloads/desktop/latest.json"));
  EXPECT_EQ(context->config.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  // 4096 bytes is 32 by 32 pixels at four bytes each.
  EXPECT_EQ(context->icon.rgba.size(), 4096u);
  EXPECT_EQ(context->config.bundle_icons.front(), "icons/32x32.png");
}

}  // namespace
}  // namespace velmor
