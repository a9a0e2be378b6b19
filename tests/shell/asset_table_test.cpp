#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "common/encoding.hpp"

namespace velmor {
namespace {

// A small table built the way the build tool builds the real one.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files = {
      {"/404.html", "not found"},
      {"/_next/static/chunks/app.js", "console.log(1)"},
      {"/_next/static/css/site.css", "body{}"},
      {"/_next/static/media/font.woff", "WOFF"},
      {"/home/index.html", "home document"},
      {"/home/index.txt", "home payload"},
      {"/index.html", "root document"},
      {"/index.txt", "root payload"},
      {"/sign-in/mfa/index.html", "mfa document"},
  };
  std::string blob;
  std::vector<AssetEntry> entries;
  std::vector<std::string_view> hashes;
  std::unique_ptr<StaticAssetTable> table;

  Fixture() {
    for (const auto& [path, content] : files) {
      std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::string packed(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      entries.push_back({path, blob.size(), size, content.size()});
      blob.append(packed.data(), size);
    }
    table = std::make_unique<StaticAssetTable>(entries, reinterpret_cast<const unsigned char*>(blob.data()), hashes);
  }
};

std::string served(const StaticAssetTable& t, std::string_view path) {
  auto asset = t.serve(path);
  return asset ? std::string(asset->bytes.begin(), asset->bytes.end()) : "<none>";
}

TEST(AssetTable, LookupRules) {
  Fixture f;
  struct Case { const char* request; const char* body; };
  for (auto c : {Case{"/", "root document"}, Case{"", "root document"}, Case{"/index.html", "root document"},
                 Case{"/home/", "home document"}, Case{"/home", "home document"},
                 Case{"/home/index.txt?_rsc=abc123", "home payload"}, Case{"/home/index.txt#x", "home payload"},
                 Case{"/sign-in/mfa/", "mfa document"}, Case{"/sign-%69n/mfa/", "mfa document"},
                 Case{"/no/such/page/", "root document"}, Case{"/404", "not found"},
                 Case{"/_next/static/css/site.css", "body{}"}, Case{"/%zz", "root document"},
                 Case{"/home//", "root document"}}) {
    EXPECT_EQ(served(*f.table, c.request), c.body) << c.request;
  }
}

TEST(AssetTable, ContentTypesFollowTheFileName) {
  Fixture f;
  struct Case { const char* request; const char* type; };
  for (auto c : {Case{"/home/", "text/html"}, Case{"/home/index.txt?x=1", "text/plain"},
                 Case{"/_next/static/chunks/app.js", "text/javascript"}, Case{"/_next/static/css/site.css", "text/css"},
                 Case{"/_next/static/media/font.woff", "font/woff"}}) {
    EXPECT_EQ(f.table->serve(c.request)->content_type, c.type) << c.request;
  }
  EXPECT_EQ(content_type_for("/x/unknown.bin"), "application/octet-stream");
}

TEST(AssetTable, WithoutARootDocumentNothingIsServed) {
  std::vector<AssetEntry> none;
  StaticAssetTable empty(none, nullptr, {});
  EXPECT_FALSE(empty.serve("/").has_value());
}

TEST(BuiltInPages, RootAndPayloadAreCarriedAndScriptHashesMatch) {
  const StaticAssetTable& pages = built_in_pages();
  auto root = pages.serve("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->path, "/index.html");
  std::string html(root->bytes.begin(), root->bytes.end());
  EXPECT_NE(html.find("<title>Velmor</title>"), std::string::npos);
  EXPECT_TRUE(pages.find("/index.txt"));
  EXPECT_TRUE(pages.find("/404.html"));

  std::set<std::string> expected;
  for (const auto& entry : pages.entries()) {
    if (!entry.path.ends_with(".js")) continue;
    auto bytes = pages.decompress(entry);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes->data(), bytes->size(), digest);
    expected.insert("'sha256-" + base64_encode(std::span(digest, sizeof digest)) + "'");
  }
  ASSERT_FALSE(expected.empty());
  std::set<std::string> listed(pages.script_hashes().begin(), pages.script_hashes().end());
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace velmor
