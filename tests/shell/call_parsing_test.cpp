#include "shell/call_parsing.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

constexpr std::string_view kOrigin = "app://localhost";

TEST(CallParsing, AdmitsOnlyOurOwnDocumentsInTheMainWindow) {
  const std::string own = "app://localhost", foreign = "https://attacker.example", null_origin = "null";
  struct Case {
    CallSender sender;
    CallAdmission expected;
  };
  const Case cases[] = {
      {{"POST", "main", true, &own}, CallAdmission::proceed},
      {{"POST", "main", true, nullptr}, CallAdmission::proceed},
      {{"OPTIONS", "main", true, &own}, CallAdmission::preflight},
      {{"GET", "main", true, &own}, CallAdmission::proceed},  // answered "Commands are sent with POST"
      {{"POST", "main", false, &own}, CallAdmission::refuse},  // a data:, blob: or about: document
      {{"POST", "main", true, &foreign}, CallAdmission::refuse},
      {{"POST", "main", true, &null_origin}, CallAdmission::refuse},
      {{"POST", "other", true, &own}, CallAdmission::refuse},
      {{"POST", "", true, &own}, CallAdmission::refuse},
      {{"OPTIONS", "main", false, &own}, CallAdmission::refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admit_call(c.sender, kOrigin), c.expected) << c.sender.method << " " << c.sender.window_label;
}

TEST(CallParsing, ReadsTheCommandNameAsOnePathSegment) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/debug_log", "debug_log"},
      {"debug_log", "debug_log"},
      {"/plugin%3Adialog%7Copen", "plugin:dialog|open"},
      {"/debug%20log", "debug log"},
      {"/a%2Fb", "a/b"},  // an encoded slash is part of the name, not a second segment
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/a/b", std::nullopt},
      {"/debug_log/", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/bad%4", std::nullopt},
  };
  for (const auto& c : cases) {
    auto name = command_name_of(c.path);
    if (c.name) {
      ASSERT_TRUE(name) << c.path;
      EXPECT_EQ(*name, *c.name);
    } else {
      ASSERT_FALSE(name) << c.path;
      EXPECT_EQ(name.error(), "Malformed command name");
    }
  }
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(CallParsing, DecodesThePayloadByItsType) {
  const std::string octets = "application/octet-stream", json = "application/json";
  auto raw = call_payload("upload_append", &octets, bytes("{\"not\":\"json\"}"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<Bytes>(*raw), bytes("{\"not\":\"json\"}"));

  auto args = call_payload("debug_log", &json, bytes("{\"message\":\"x\"}"));
  ASSERT_TRUE(args);
  EXPECT_EQ(std::get<Json>(*args), Json({{"message", "x"}}));

  auto none = call_payload("device_info", nullptr, Bytes{});
  ASSERT_TRUE(none);
  EXPECT_EQ(std::get<Json>(*none), Json::object());

  auto empty_raw = call_payload("upload_append", &octets, Bytes{});
  ASSERT_TRUE(empty_raw);
  EXPECT_TRUE(std::get<Bytes>(*empty_raw).empty());

  auto broken = call_payload("debug_log", &json, bytes("{\"message\":"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "The arguments of debug_log are not valid JSON");
}

}  // namespace
}  // namespace velmor
