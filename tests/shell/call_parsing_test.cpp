/*
 * Checks the steps that take a page's request to a command: admitting the sender, reading the
 * command name from the path, reading the body within its bound, decoding it into arguments and
 * routing plugin commands. Each step is a separate function that returns a value or the error text
 * the page will see, so most tests are tables of inputs with the exact expected result.
 */
#include "shell/call_parsing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace velmor {
namespace {

constexpr std::string_view kOrigin = "app://localhost";

TEST(CallParsing, AdmitsOnlyOurOwnDocumentsInTheMainWindow) {
  // The sender holds a pointer to its origin, where a null pointer means that no origin was sent.
  // That differs from the text "null", which browsers send for an opaque origin and which is
  // refused.
  const std::string own = "app://localhost", foreign = "https://attacker.example", null_origin = "null";
  struct Case {
    CallSender sender;
    CallAdmission expected;
  };
  // Window, document and origin all have to pass, whatever the method. OPTIONS becomes a preflight
  // only for a sender that would be admitted, as the last case shows, and a missing origin passes
  // when the other two hold.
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
  // The path is split before it is decoded, so "%2F" can put a slash into a name while a literal
  // one makes a second segment. One leading slash is optional, but a trailing one is an error, as
  // is an escape without two hex digits.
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
  // The content type decides, not the content: this body is valid JSON but stays bytes because it
  // is declared as octets.
  auto raw = call_payload("upload_append", &octets, bytes("{\"not\":\"json\"}"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<Bytes>(*raw), bytes("{\"not\":\"json\"}"));

  auto args = call_payload("debug_log", &json, bytes("{\"message\":\"x\"}"));
  ASSERT_TRUE(args);
  EXPECT_EQ(std::get<Json>(*args), Json({{"message", "x"}}));

  // A command without arguments may send neither a type nor a body and gets an empty object, so it
  // can look up keys as usual. An empty octet body stays empty bytes instead.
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

// Hands out `body` in reads of at most `piece` bytes, then fails when `fail_at_end` is set.
BodyReader reader_of(std::string body, std::size_t piece, bool fail_at_end = false) {
  // The position lives behind a shared pointer so that the lambda can advance it without being
  // mutable, and copies of the reader continue from the same place.
  auto at = std::make_shared<std::size_t>(0);
  return [body = std::move(body), piece, fail_at_end, at](std::span<std::uint8_t> out) -> std::ptrdiff_t {
    // The smallest of three limits wins: with piece 2, "hello" arrives as 2, 2 and 1 bytes. After
    // that n is 0, which reports the end as 0 or a failure as -1.
    std::size_t n = std::min({piece, out.size(), body.size() - *at});
    if (n == 0) return fail_at_end ? -1 : 0;
    std::copy_n(body.data() + *at, n, out.data());
    *at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

TEST(CallParsing, ReadsTheBodyWithinItsBound) {
  // One body is exactly at the limit and must pass, the other is one byte over and must not. The
  // cases point at these length strings, so they have to outlive the table.
  const std::string big(kMaxCallBody + 1, 'x'), at_limit(kMaxCallBody, 'y');
  const std::string declared_big = std::to_string(kMaxCallBody + 1), overflow = "99999999999999999999999";
  const std::string at_limit_length = std::to_string(kMaxCallBody);
  const std::string small = "5", wrong = "2", none = "0", junk = "abc";
  struct Case {
    std::string body;
    std::size_t piece;
    const std::string* length;
    bool fail_at_end;
    std::optional<std::string> error;
  };
  // A declared length over the limit is refused even when the body has only 5 bytes, and so is a
  // number too large for 64 bits. A length that is no number is ignored. A small declared length
  // does not lift the limit, since the bytes that arrive are counted too, and a read that fails
  // partway discards what came before.
  const Case cases[] = {
      {"", 7, nullptr, false, std::nullopt},
      {"hello", 2, &small, false, std::nullopt},
      {"hello", 1 << 20, &wrong, false, std::nullopt},  // the declared length only sizes the buffer
      {"hello", 2, &none, false, std::nullopt},
      {"hello", 2, &small, true, "The request to upload_append could not be read"},
      {"hello", 2, &wrong, true, "The request to upload_append could not be read"},
      {at_limit, 1 << 20, &at_limit_length, false, std::nullopt},
      {big, 1 << 20, &at_limit_length, false, "The request to upload_append is too large"},
      {"hello", 3, &junk, false, std::nullopt},
      {at_limit, 1 << 20, nullptr, false, std::nullopt},
      {big, 1 << 20, nullptr, false, "The request to upload_append is too large"},
      {"short", 5, &declared_big, false, "The request to upload_append is too large"},
      {"short", 5, &overflow, false, "The request to upload_append is too large"},
      {"half of it", 4, nullptr, true, "The request to upload_append could not be read"},
  };
  for (const auto& c : cases) {
    auto body = read_call_body(reader_of(c.body, c.piece, c.fail_at_end), "upload_append", c.length);
    if (c.error) {
      ASSERT_FALSE(body) << c.body.size();
      EXPECT_EQ(body.error(), *c.error);
    } else {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, bytes(c.body));
    }
  }
}

TEST(CallParsing, RoutesPluginCallsThatTheGrantAllows) {
  Permissions grant{.window = "main", .allowed = {"plugin:dialog|open", "plugin:gone|run", "plugin:nobar"}};
  auto has_plugin = [](std::string_view name) { return name == "dialog"; };
  struct Case {
    std::string window, name;
    std::optional<PluginCommand> target;
    std::string error;
  };
  // The grant is checked first, for both window and name, so "dialog|save" is reported as not
  // allowed although the plugin exists. Names that the grant lists can still be not found: "gone"
  // is no known plugin, and "plugin:nobar" has no bar to separate plugin from command.
  const Case cases[] = {
      {"main", "plugin:dialog|open", PluginCommand{"dialog", "open"}, ""},
      {"main", "plugin:dialog|save", std::nullopt, "Command plugin:dialog|save not allowed by ACL"},
      {"other", "plugin:dialog|open", std::nullopt, "Command plugin:dialog|open not allowed by ACL"},
      {"main", "plugin:gone|run", std::nullopt, "Command plugin:gone|run not found"},
      {"main", "plugin:nobar", std::nullopt, "Command plugin:nobar not found"},
  };
  for (const auto& c : cases) {
    auto target = plugin_command_of(grant, c.window, c.name, has_plugin);
    if (c.target) {
      ASSERT_TRUE(target) << c.name << ": " << target.error();
      EXPECT_EQ(target->plugin, c.target->plugin);
      EXPECT_EQ(target->command, c.target->command);
    } else {
      ASSERT_FALSE(target) << c.name;
      EXPECT_EQ(target.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace velmor
