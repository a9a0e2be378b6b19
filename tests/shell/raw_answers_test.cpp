#include "shell/raw_answers.hpp"

#include <gtest/gtest.h>

#include "playback/raw_http.hpp"

namespace velmor {
namespace {

using playback_test::RawConnection;

struct Fetched {
  int status = 0;
  std::string body;
  std::string allow_origin;
};

Fetched fetch(const std::string& address, const std::string& origin_field) {
  auto port_at = address.find(':', 7) + 1;
  auto path_at = address.find('/', port_at);
  auto port = static_cast<std::uint16_t>(std::stoi(address.substr(port_at, path_at - port_at)));
  RawConnection c(port);
  c.send("GET " + address.substr(path_at) + " HTTP/1.1\r\n" + c.host() + origin_field + "Connection: close\r\n\r\n");
  auto response = c.read_response();
  if (!response) return {};
  const std::string* allow = response->header("Access-Control-Allow-Origin");
  return {response->status, response->body, allow ? *allow : ""};
}

TEST(RawAnswers, HandsEachAnswerOnceToThePagesOriginOnly) {
  auto answers = RawAnswers::start("app://localhost");
  ASSERT_TRUE(answers) << answers.error();
  std::string content(300 * 1024, 'x');
  content[12345] = 'y';
  std::string address = (*answers)->publish(Bytes(content.begin(), content.end()));
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:"));

  // Another page, or no page at all, gets nothing and leaves the answer where it is.
  EXPECT_EQ(fetch(address, "Origin: https://attacker.example\r\n").status, 403);
  EXPECT_EQ(fetch(address, "").status, 403);
  EXPECT_EQ((*answers)->waiting(), 1u);

  Fetched first = fetch(address, "Origin: app://localhost\r\n");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.allow_origin, "app://localhost");
  EXPECT_TRUE(first.body == content);
  EXPECT_EQ(fetch(address, "Origin: app://localhost\r\n").status, 404);
  EXPECT_EQ((*answers)->waiting(), 0u);

  std::string expired = (*answers)->publish(Bytes(10, 1), std::chrono::seconds(0));
  EXPECT_EQ(fetch(expired, "Origin: app://localhost\r\n").status, 404);
  std::string guessed = address.substr(0, address.rfind('/') + 1) + std::string(32, 'A');
  EXPECT_EQ(fetch(guessed, "Origin: app://localhost\r\n").status, 404);
}

}  // namespace
}  // namespace velmor
