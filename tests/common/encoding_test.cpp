/*
 * Runs the Base64, hex and percent codecs, the UUID parser and the UTF-8 helpers over literal
 * inputs with known results. The tests are independent of each other and share only a helper that
 * turns text into bytes. Refused input shows as an empty optional, so a decoder that is too
 * lenient fails here by returning a value.
 */
#include "common/encoding.hpp"
#include "common/ids.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, RoundTripsAndAcceptsOnlyTheCanonicalForm) {
  // RFC 4648 test vectors.
  struct Case { const char* plain; const char* encoded; };
  // The lengths 0 to 6 go through each padding case twice: none, two signs and one sign.
  for (auto c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                 Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_encode(bytes(c.plain)), c.encoded);
    EXPECT_EQ(base64_decode(c.encoded), bytes(c.plain)) << c.encoded;
  }
  // "Zh==" differs from "Zg==" only in bits that the padding leaves unused, so accepting both
  // would give two texts for the one byte "f". "Zm9=" likewise has a spare bit set. The rest have
  // wrong padding, white space or the URL-safe alphabet.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9", "Zg==Zg==", "====",
                          "Z===", "Zm9v="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Base64, UrlSafeHasNoPadding) {
  // These bytes split into the six-bit values 62, 63, 62, 63, the two places where the URL-safe
  // alphabet differs from the standard one. The single byte below gives 62 and 48, thus "-w" with
  // no "==" after it.
  Bytes data = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode(data), "-_-_");
  EXPECT_EQ(base64url_encode(Bytes{0xfb}), "-w");
}

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(hex_decode("00ABff"), (Bytes{0x00, 0xab, 0xff}));
  // An odd number of digits cannot make whole bytes, so it is refused and not padded.
  EXPECT_FALSE(hex_decode("abc").has_value());
  EXPECT_FALSE(hex_decode("zz").has_value());
}

TEST(PercentDecode, ReadsEscapesOfEitherCaseAndRefusesBrokenOnes) {
  struct Case {
    std::string_view text;
    std::optional<std::string> decoded;
  };
  // "%%41" is refused because the first percent sign needs two hex digits after it and is not
  // taken as a literal. "%00" must give a string of length one, so the expected value is built by
  // count; a literal would end at the zero byte.
  const Case cases[] = {
      {"plain/path.html", "plain/path.html"},
      {"plugin%3Adialog%7Copen", "plugin:dialog|open"},
      {"%c3%a9t%C3%A9", "\xc3\xa9t\xc3\xa9"},
      {"%2e%2E%2F", "../"},
      {"%00", std::string(1, '\0')},
      {"", ""},
      {"%", std::nullopt},
      {"a%4", std::nullopt},
      {"%4g", std::nullopt},
      {"%%41", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

TEST(PercentEncodePath, EscapesAllButUnreservedBytesAndSlashes) {
  // The case with a zero byte passes its length, since a view made from the bare literal would
  // stop before that byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"u/web/t.wav", "u/web/t.wav"},
      {"A-Z_a.z~09", "A-Z_a.z~09"},
      {"a b?c#d%e", "a%20b%3Fc%23d%25e"},
      {"\xc3\xa9\xff", "%C3%A9%FF"},
      {std::string_view("\0+", 2), "%00%2B"},
      {"", ""},
  };
  for (const auto& [path, encoded] : cases) {
    EXPECT_EQ(percent_encode_path(path), encoded) << path;
    // Decoding must give the path back byte for byte, even for 0xff, which is not valid UTF-8.
    EXPECT_EQ(percent_decode(encoded), std::string(path)) << path;
  }
}

TEST(Uuid, AcceptsTheFourFormsAndWritesOne) {
  const std::string canonical = "a1b2c3d4-e5f6-4789-8abc-def012345678";
  // Five inputs for four forms: hyphenated (in either case), bare digits, braces and the urn
  // prefix. All come out in lower case with hyphens.
  for (const char* form : {"a1b2c3d4-e5f6-4789-8abc-def012345678", "A1B2C3D4-E5F6-4789-8ABC-DEF012345678",
                           "a1b2c3d4e5f647898abcdef012345678", "{a1b2c3d4-e5f6-4789-8abc-def012345678}",
                           "urn:uuid:a1b2c3d4-e5f6-4789-8abc-def012345678"}) {
    auto id = Uuid::parse(form);
    ASSERT_TRUE(id.has_value()) << form;
    EXPECT_EQ(id->text(), canonical);
  }
  // The urn prefix is accepted only before the hyphenated form, braces must close, and hyphens
  // must stand in their exact places.
  for (const char* bad : {"", "a1b2c3d4-e5f6-4789-8abc-def01234567", "a1b2c3d4-e5f6-4789-8abc-def0123456789",
                          "a1b2c3d4e5f6-4789-8abc-def012345678-", "{a1b2c3d4-e5f6-4789-8abc-def012345678",
                          "urn:uuid:a1b2c3d4e5f647898abcdef012345678", "g1b2c3d4-e5f6-4789-8abc-def012345678",
                          " a1b2c3d4-e5f6-4789-8abc-def012345678", "a1b2c3d4_e5f6_4789_8abc_def012345678"}) {
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
  }
}

TEST(Uuid, RandomIdsAreVersionFour) {
  Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_NE(a, b);
  // Position 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the version.
  // Position 19 starts the fourth group, where the variant bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(a.text()[14], '4');
  EXPECT_NE(std::string("89ab").find(a.text()[19]), std::string::npos);
}

TEST(Text, LossyDecodingAndUnicodeTrimming) {
  EXPECT_EQ(utf8_lossy("ok\xff!"), "ok\xEF\xBF\xBD!");
  EXPECT_EQ(utf8_lossy("\xC3"), "\xEF\xBF\xBD");           // truncated sequence
  // 0xC0 cannot begin a valid sequence, so it and the stray continuation byte after it are each
  // replaced on their own.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_TRUE(is_valid_utf8("Grüße"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_EQ(trim_unicode_space("\n 14.2.1 \t\n"), "14.2.1");
  EXPECT_EQ(trim_unicode_space("\xC2\xA0\xE2\x80\x83x\xE3\x80\x80"), "x");  // NBSP, em space, ideographic space
  EXPECT_EQ(trim_unicode_space(" \n\t "), "");
}

}  // namespace
}  // namespace velmor
