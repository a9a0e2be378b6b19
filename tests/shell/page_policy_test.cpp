/*
 * Checks the content security policy built for the pages, and the two helpers it depends on:
 * reducing an address to its origin and finding the inline scripts of a page. The policy tests
 * split the finished text back into directives and compare the sources, so a source too many fails
 * as surely as a missing one. The helper tests are tables of input and exact result.
 */
#include "shell/page_policy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "shell/inline_scripts.hpp"

namespace velmor {
namespace {

using Sources = std::vector<std::string>;

// Splits the policy at semicolons, then each piece at blanks: the first word is the directive's
// name, the rest its sources in order. An empty piece would be stored under an empty name and so
// fail a comparison of the whole map.
std::map<std::string, Sources> directives(const std::string& policy) {
  std::map<std::string, Sources> out;
  std::stringstream all(policy);
  std::string directive;
  while (std::getline(all, directive, ';')) {
    std::stringstream words(directive);
    std::string name, source;
    words >> name;
    // Browsers ignore a repeated directive, so a second one would have no effect.
    EXPECT_FALSE(out.contains(name)) << name << " twice";
    Sources& list = out[name];
    while (words >> source) list.push_back(source);
  }
  return out;
}

// A SHA-256 digest is 32 bytes, which base64 writes as 43 characters and one "=".
const std::string kHash = "'sha256-" + std::string(43, 'A') + "='";

TEST(PagePolicy, EachKindOfLoadGoesOnlyWhereThePagesTakeIt) {
  PageSources sources{.backend = "https://Project.Example.co/some/path",
                      .site = "https://velmor.example",
                      .playback = "http://127.0.0.1:40001",
                      .answers = "http://127.0.0.1:40002"};
  // Only the first entry has the form of a single hash. The others would add a keyword or a second
  // source to script-src, so neither may appear in the expected policy.
  std::vector<std::string_view> hashes = {kHash, "'unsafe-inline'", "'sha256-x' 'unsafe-eval'"};
  auto policy = directives(page_security_policy(sources, hashes));

  // The backend is given with capitals and a path; its origin is in lower case and ends at the
  // host. The same host appears again as wss in connect-src.
  const std::string backend = "https://project.example.co";
  std::map<std::string, Sources> expected = {
      {"default-src", {"'none'"}},
      {"script-src", {"'self'", kHash}},
      {"style-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "blob:", backend}},
      {"media-src", {"blob:", "http://127.0.0.1:40001", backend}},
      {"connect-src",
       {"'self'", "ipc://localhost", backend, "wss://project.example.co", "https://velmor.example",
        "http://127.0.0.1:40001", "http://127.0.0.1:40002"}},
      {"font-src", {"'self'"}},
      {"worker-src", {"'none'"}},
      {"object-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  };
  EXPECT_EQ(policy, expected);
}

TEST(PagePolicy, UnsoundOriginsAreLeftOutNotSpliced) {
  // The site's semicolon would end connect-src and begin a script-src that admits every host. The
  // plain http backend is kept and gets ws, not wss, as its socket scheme.
  PageSources sources{.backend = "http://127.0.0.1:54321",
                      .site = "https://site.example; script-src *",
                      .playback = "javascript:alert(1)",
                      .answers = ""};
  auto policy = directives(page_security_policy(sources, {}));
  EXPECT_EQ(policy["connect-src"], (Sources{"'self'", "ipc://localhost", "http://127.0.0.1:54321", "ws://127.0.0.1:54321"}));
  EXPECT_EQ(policy["media-src"], (Sources{"blob:", "http://127.0.0.1:54321"}));
  EXPECT_EQ(policy["script-src"], (Sources{"'self'"}));
}

TEST(PagePolicy, WebOriginsOfAddresses) {
  struct Case {
    const char* address;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:54321", "http://127.0.0.1:54321"},
      {"https://Example.COM/rest/v1?x=1#y", "https://example.com"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"https://example.com:", std::nullopt},
      {"https://example.com:99999", std::nullopt},
      {"https://user@example.com", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com,evil.example", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
  };
  // An origin is the scheme, host and port alone. An empty port, one above 65535, a user name or a
  // comma gives no origin at all, not a repaired one.
  for (const auto& c : cases) EXPECT_EQ(web_origin_of(c.address), c.origin) << c.address;
}

TEST(InlineScripts, TheTextABrowserHashes) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
  } cases[] = {
      {"<p>no script</p>", {}},
      {"<script>a()</script><SCRIPT type=\"x\">b()</SCRIPT >", {"a()", "b()"}},
      {"<script src=\"/x.js\" async></script><script async src=/y.js>ignored()</script>", {}},
      {"<script data-src=\"x\">kept()</script>", {"kept()"}},
      {"<script id='a>b'>quoted()</script>", {"quoted()"}},
      {"<script>if (a < b) c('</scripts>')</script>", {"if (a < b) c('</scripts>')"}},
      {"<!-- <script>commented()</script> --><script>real()</script>", {"real()"}},
      {"<style>x{content:'<script>'}</style><script>after()</script>", {"after()"}},
      {"<script>one\r\ntwo\rthree</script>", {"one\ntwo\nthree"}},
      {"<scripts>not()</scripts>", {}},
      {"<script>open()", {"open()"}},
      {"<script></script>", {""}},
  };
  // A hash matches only if the text is exactly what the browser sees: "\r\n" and a lone "\r" each
  // become one "\n", and an unclosed script runs to the end of the page. A script with src yields
  // nothing, even with text inside.
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

}  // namespace
}  // namespace velmor
