/*
 * Checks how request paths are turned into packed pages, and that the pages built into the program
 * are consistent. Most tests use a small table of Brotli-compressed files laid end to end in one
 * blob, where each entry records its offset, packed size and original size. Serving resolves the
 * path to an entry, unpacks it and returns the bytes with a content type and script hashes. The
 * last test walks the real table and recomputes those hashes from the unpacked documents.
 */
#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "common/encoding.hpp"
#include "shell/inline_scripts.hpp"

namespace velmor {
namespace {

// A small table built the way the build tool builds the real one.
struct Fixture {
  // The paths are in ascending byte order ('4' before '_' before 'h'), and the entries inherit
  // that order.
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
  std::vector<std::string_view> home_hashes = {"'sha256-home'"};
  std::unique_ptr<StaticAssetTable> table;

  Fixture() {
    for (const auto& [path, content] : files) {
      // `size` goes into the encoder as the room available and comes out as the packed length.
      // Only that many bytes of `packed` are appended to the blob.
      std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::string packed(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      // The offset is the blob's length before this file is appended, so the entry must be pushed
      // first. The first file gets offset 0 and the second starts at the first one's packed size.
      entries.push_back({path, blob.size(), size, content.size()});
      if (path == "/home/index.html") entries.back().script_hashes = home_hashes;
      blob.append(packed.data(), size);
    }
    // The table is given the blob's address only after the last append, because growing the string
    // may move its bytes.
    table = std::make_unique<StaticAssetTable>(entries, reinterpret_cast<const unsigned char*>(blob.data()));
  }
};

std::string served(const StaticAssetTable& t, std::string_view path) {
  auto asset = t.serve(path);
  return asset ? std::string(asset->bytes.begin(), asset->bytes.end()) : "<none>";
}

TEST(AssetTable, LookupRules) {
  Fixture f;
  struct Case { const char* request; const char* body; };
  // A directory path works with or without its final slash, and "/404" finds "/404.html". Query
  // and fragment are ignored, and escapes are decoded, so "%69" becomes "i". Whatever matches no
  // file gets the root document rather than the not-found page, including the bad escape "%zz" and
  // the doubled slash of "/home//".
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
  // The type comes from the file that was found, not from the request: "/home/" has no extension
  // but resolves to index.html, and "?x=1" does not hide the ".txt".
  for (auto c : {Case{"/home/", "text/html"}, Case{"/home/index.txt?x=1", "text/plain"},
                 Case{"/_next/static/chunks/app.js", "text/javascript"}, Case{"/_next/static/css/site.css", "text/css"},
                 Case{"/_next/static/media/font.woff", "font/woff"}}) {
    EXPECT_EQ(f.table->serve(c.request)->content_type, c.type) << c.request;
  }
  EXPECT_EQ(content_type_for("/x/unknown.bin"), "application/octet-stream");
}

// Only the home document was given a hash in the fixture, so the root document must come back with
// none.
TEST(AssetTable, ADocumentComesWithItsOwnScriptHashes) {
  Fixture f;
  auto home = f.table->serve("/home/");
  ASSERT_TRUE(home);
  EXPECT_EQ(std::vector<std::string_view>(home->script_hashes.begin(), home->script_hashes.end()), f.home_hashes);
  EXPECT_TRUE(f.table->serve("/")->script_hashes.empty());
}

// The root document is the fallback for unmatched paths, so an empty table has nothing left to
// answer with, even for "/".
TEST(AssetTable, WithoutARootDocumentNothingIsServed) {
  std::vector<AssetEntry> none;
  StaticAssetTable empty(none, nullptr);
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

  // Every document lists the hash of each of its inline scripts, and nothing else.
  std::size_t documents_with_scripts = 0;
  for (const auto& entry : pages.entries()) {
    auto bytes = pages.decompress(entry);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    std::vector<std::string> expected;
    if (entry.path.ends_with(".html")) {
      // The hash covers the exact text of the script, so the unpacked bytes are scanned without
      // any change. Each digest is written as a content security policy source, 'sha256-<base64>'
      // with its quotes.
      for (const std::string& script : inline_scripts(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
        expected.push_back("'sha256-" + base64_encode(std::span(digest, sizeof digest)) + "'");
      }
    }
    std::vector<std::string> listed(entry.script_hashes.begin(), entry.script_hashes.end());
    // The lists are compared in document order, so a missing, extra or reordered hash fails. Files
    // other than .html must list none.
    EXPECT_EQ(listed, expected) << entry.path;
    if (!listed.empty()) ++documents_with_scripts;
  }
  EXPECT_FALSE(root->script_hashes.empty());
  // Guards against an empty success: if no scripts were found and no hashes listed, every
  // comparison above would still pass.
  EXPECT_GT(documents_with_scripts, 10u);
}

}  // namespace
}  // namespace velmor
