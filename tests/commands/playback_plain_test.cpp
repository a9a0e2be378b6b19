#include "commands/playback_plain.hpp"

#include <gtest/gtest.h>

#include "commands/playback.hpp"
#include "playback/loopback.hpp"
#include "playback/raw_http.hpp"
#include "transfer/local_server.hpp"

namespace velmor {
namespace {

using playback_test::raw_get;
using transfer_test::LocalServer;

TEST(PlainRemote, ContentRangeTotals) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> total;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"bytes 0-0/1234", 1234},
           {"bytes 0-99/100", 100},
           {"bytes 5-9/4096", 4096},
           {"bytes */1234", std::nullopt},
           {"bytes 0-0/*", std::nullopt},
           {"bytes 0-100/100", std::nullopt},
           {"bytes 9-5/100", std::nullopt},
           {"bytes 0-0/", std::nullopt},
           {"bytes 0-0/12x", std::nullopt},
           {"bytes -0-0/12", std::nullopt},
           {"items 0-0/12", std::nullopt},
           {"bytes 0-0/18446744073709551616", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(content_range_total(c.value), c.total) << c.value;
  }
}

TEST(PlainRemote, OnlyAddressesUnderTheOrigin) {
  constexpr std::string_view origin = "http://127.0.0.1:54321";
  EXPECT_TRUE(url_under_origin("http://127.0.0.1:54321/storage/v1/object/sign/tracks/a.wav?token=t", origin));
  EXPECT_FALSE(url_under_origin("http://127.0.0.1:54321", origin));
  EXPECT_FALSE(url_under_origin("http://127.0.0.1:543210/a", origin));
  EXPECT_FALSE(url_under_origin("http://127.0.0.1:54321@elsewhere.example/a", origin));
  EXPECT_FALSE(url_under_origin("https://127.0.0.1:54321/a", origin));
  EXPECT_FALSE(url_under_origin("http://127.0.0.1:54321/a", ""));
}

std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST(PlainRemote, AnObjectOfTheBackendStreamsThroughTheServer) {
  const std::string body = patterned(150'000);
  LocalServer store;
  int gets = 0;
  store.routes().Get("/object/a.wav", [&](const httplib::Request&, httplib::Response& res) {
    gets++;
    res.set_content(body, "audio/wav");
  });
  store.routes().Get("/gone.wav", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  store.start();

  auto entry = open_plain_remote(store.url("/object/a.wav?token=t"), store.url(), "audio/wav");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ((*entry)->size, body.size());
  EXPECT_FALSE((*entry)->encryption);
  EXPECT_EQ(gets, 1);

  EXPECT_EQ(open_plain_remote(store.url("/gone.wav"), store.url(), "audio/wav").error(),
            "The track's address answered with status 404.");
  EXPECT_EQ(open_plain_remote("http://127.0.0.1:1/a.wav", "http://127.0.0.1:1", "audio/wav").error().rfind("Couldn't reach the track: ", 0), 0u);
  EXPECT_EQ(open_plain_remote("https://elsewhere.example/a.wav", store.url(), "audio/wav").error(),
            "Only the backend's tracks play from an address.");

  // Registered, it is served by range like any stream.
  auto started = start_playback_server("app://localhost");
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  server.plain_origin = store.url();
  AppHandle app;
  auto url = register_playback_entry(app, server, Uuid::random(), Uuid::random(), std::nullopt,
                                     RemoteSource{store.url("/object/a.wav?token=t")}, "audio/wav");
  ASSERT_TRUE(url) << url.error();
  std::string token = url->substr(url->rfind('/') + 1);
  auto response = raw_get(server.port, "/s/" + token, {"Range: bytes=100000-"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 206);
  EXPECT_EQ(response->body, body.substr(100000));
}

}  // namespace
}  // namespace velmor
