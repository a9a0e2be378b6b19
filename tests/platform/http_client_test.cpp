/*
 * Runs http_send against local servers and checks which addresses is_transfer_url accepts. The
 * request tests register routes on a LocalServer, start it, send a request and compare the result
 * with what the handlers collected or the server recorded. A finished exchange comes back as a
 * status, even 302 or 307 when a redirect is not followed, while an error carries a kind and a
 * description. Several tests require that description to leave out the token in the address.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>

#include "transfer/local_server.hpp"

namespace velmor {
namespace {

using transfer_test::LocalServer;

// Gathers one response: the head replaces the stored one, body pieces are appended in the order
// they come. The handlers hold a pointer to this object, so it must outlive the http_send call;
// both return true to let the transfer go on.
struct Collected {
  HttpResponseHead head;
  std::string body;
  HttpResponseHandlers handlers() {
    return {[this](const HttpResponseHead& h) { head = h; return true; },
            [this](std::span<const std::uint8_t> data) {
              body.append(reinterpret_cast<const char*>(data.data()), data.size());
              return true;
            }};
  }
};

// Hands out `text` a few bytes at a time, as a file reader would in short reads.
HttpBodySource trickle(std::string text) {
  // Held through a shared pointer so that copies of the returned function go on from one common
  // position.
  auto offset = std::make_shared<std::size_t>(0);
  return [text = std::move(text), offset](std::span<std::uint8_t> out) -> std::expected<std::size_t, std::string> {
    // At most 7 bytes per call, fewer if the buffer or the remaining text is shorter. A 10-byte
    // text gives 7, then 3, then 0 at the end.
    std::size_t n = std::min({out.size(), text.size() - *offset, std::size_t{7}});
    std::memcpy(out.data(), text.data() + *offset, n);
    *offset += n;
    return n;
  };
}

TEST(HttpClient, TransferUrlsAreHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://storage.example.com/object/a?token=x", true},
      {"HTTPS://storage.example.com/", true},
      {"http://127.0.0.1:54321/storage/v1", true},
      {"http://127.8.9.10/", true},
      {"http://localhost:8080/x", true},
      {"http://[::1]:9/x", true},
      {"http://storage.example.com/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"/relative/path", false},
      {"", false},
      {"https://example.com/\r\nX: y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_transfer_url(c.url), c.allowed) << c.url;
}

TEST(HttpClient, PostsASizedStreamedBodyWithTheHeadersInOrder) {
  LocalServer server;
  std::mutex mutex;
  httplib::Request seen;
  server.routes().Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen = req;
    res.status = 201;
    res.set_content("{\"Key\":\"up\"}", "application/json");
  });
  server.start();

  std::string payload(100000, 'x');
  // A repeating alphabet rather than one letter, so a 7-byte piece lost, doubled or out of place
  // changes the body. The upload takes at least 14286 reads of the source.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  HttpRequest request{.method = HttpRequest::Method::post,
                      .url = server.url("/up"),
                      .headers = {{"Authorization", "Bearer t"}, {"apikey", "anon"},
                                  {"Content-Length", std::to_string(payload.size())}, {"x-upsert", "false"}},
                      .body = trickle(payload),
                      .body_size = payload.size()};
  Collected got;
  auto status = http_send(request, got.handlers());
  ASSERT_TRUE(status.has_value()) << status.error().description;
  EXPECT_EQ(*status, 201);
  EXPECT_EQ(got.head.status, 201);
  EXPECT_EQ(got.body, "{\"Key\":\"up\"}");

  std::lock_guard lock(mutex);
  // Compared inside EXPECT_TRUE so a mismatch prints the size and not two bodies of 100000 bytes.
  EXPECT_TRUE(seen.body == payload) << "body of " << seen.body.size() << " bytes";
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer t");
  EXPECT_EQ(seen.get_header_value("apikey"), "anon");
  EXPECT_EQ(seen.get_header_value("Content-Length"), std::to_string(payload.size()));
  // The length is given twice, as a header and as body_size, yet must reach the server once. Since
  // it is known, the body must not be sent chunked either.
  EXPECT_EQ(seen.get_header_value_count("Content-Length"), 1u);
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_FALSE(seen.has_header("Transfer-Encoding"));
}

TEST(HttpClient, FollowsAllowedRedirectsForGetOnly) {
  LocalServer server;
  server.routes().Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    // Counts down: /hop/3 leads to /hop/2, /hop/1 and /hop/0, so three redirects come before the
    // text.
    int n = std::stoi(req.matches[1]);
    if (n == 0) res.set_content("landed", "text/plain");
    else res.set_redirect("/hop/" + std::to_string(n - 1), 302);
  });
  server.routes().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://storage.example.com/secret?token=abc", 302);
  });
  server.routes().Post("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/hop/0", 307);
  });
  server.start();

  Collected three;
  auto ok = http_send({.url = server.url("/hop/3"), .max_redirects = 10}, three.handlers());
  ASSERT_TRUE(ok.has_value()) << ok.error().description;
  EXPECT_EQ(*ok, 200);
  EXPECT_EQ(three.body, "landed");

  Collected capped;
  // Two redirects reach /hop/1; its own 302 is then handed back as the status and not turned into
  // an error.
  auto over = http_send({.url = server.url("/hop/3"), .max_redirects = 2}, capped.handlers());
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(*over, 302);

  Collected away;
  auto refused = http_send({.url = server.url("/away"), .max_redirects = 10}, away.handlers());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::transport);
  EXPECT_EQ(refused.error().description.find("token"), std::string::npos);

  Collected post;
  // A POST is not followed even with redirects left, so the caller gets the 307 itself.
  auto not_followed = http_send({.method = HttpRequest::Method::post, .url = server.url("/moved"),
                                 .body = trickle(""), .body_size = 0, .max_redirects = 10},
                                post.handlers());
  ASSERT_TRUE(not_followed.has_value());
  EXPECT_EQ(*not_followed, 307);
}

TEST(HttpClient, CredentialsStayWithTheFirstOrigin) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> hops;  // path, then the credentials that came with it
  };
  auto record = [](Seen& seen) {
    return [&seen](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(seen.mutex);
      // The path, then each credential that arrived, in the fixed order of the list below; X-Other
      // is noted by name alone, as the header that must survive a change of origin.
      std::string hop = req.path;
      for (const char* name : {"Authorization", "apikey", "Cookie", "Proxy-Authorization"})
        if (req.has_header(name)) hop += " " + std::string(name) + "=" + req.get_header_value(name);
      hop += req.has_header("X-Other") ? " X-Other" : "";
      seen.hops.push_back(hop);
      res.set_content("landed", "text/plain");
    };
  };
  // Declared before the servers and so destroyed after them; the route handlers hold references to
  // both.
  Seen first, other;
  LocalServer origin, elsewhere;
  elsewhere.routes().Get("/land", record(other));
  elsewhere.routes().Get("/back", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(origin.url("/land"), 302);
  });
  elsewhere.start();
  origin.routes().Get("/land", record(first));
  origin.routes().Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/land", 302); });
  origin.routes().Get("/cross", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url("/land"), 307);
  });
  origin.routes().Get("/round", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url("/back"), 302);
  });
  origin.start();

  const std::vector<HttpHeader> headers = {{"Authorization", "Bearer t"}, {"apikey", "anon"},
                                           {"Cookie", "s=1"}, {"Proxy-Authorization", "p"}, {"X-Other", "1"}};
  const std::string all = " Authorization=Bearer t apikey=anon Cookie=s=1 Proxy-Authorization=p X-Other";
  // /same stays on origin, whose /land gets everything. /cross lands on elsewhere with X-Other
  // only. /round goes through elsewhere's /back and returns to origin's /land, still with X-Other
  // only. That gives origin two entries and elsewhere one, since /back is not recorded.
  for (const char* path : {"/same", "/cross", "/round"}) {
    Collected got;
    auto status = http_send({.url = origin.url(path), .headers = headers, .max_redirects = 5}, got.handlers());
    ASSERT_TRUE(status.has_value()) << path << ": " << status.error().description;
    EXPECT_EQ(got.body, "landed") << path;
  }
  // Another port of the same host is another origin; once left, the origin gets none back either.
  EXPECT_EQ(first.hops, (std::vector<std::string>{"/land" + all, "/land X-Other"}));
  EXPECT_EQ(other.hops, (std::vector<std::string>{"/land X-Other"}));
}

TEST(HttpClient, EveryRedirectTargetIsAskedAbout) {
  LocalServer server;
  server.routes().Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) res.set_content("landed", "text/plain");
    else res.set_redirect("/hop/" + std::to_string(n - 1), 302);
  });
  server.start();
  std::vector<std::string> asked;
  // From /hop/3 the first question is about /hop/2, which is allowed, the next about /hop/1, which
  // is refused. The starting address is not asked about, and /hop/0 is never reached.
  auto allow_above_one = [&](std::string_view url) {
    asked.emplace_back(url);
    return !url.ends_with("/hop/1");
  };
  Collected got;
  auto refused = http_send({.url = server.url("/hop/3"), .max_redirects = 5, .redirect_allowed = allow_above_one},
                           got.handlers());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::transport);
  EXPECT_EQ(asked, (std::vector<std::string>{server.url("/hop/2"), server.url("/hop/1")}));
  EXPECT_TRUE(got.body.empty());
}

TEST(HttpClient, FailuresAreDescribedWithoutTheAddress) {
  LocalServer server;
  std::promise<void> release;
  auto released = release.get_future().share();
  server.routes().Get("/slow", [released](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.set_content("late", "text/plain");
  });
  server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes, sends 500 and then gives up, so the client must report the short body
    // as an error although the response had begun.
    res.set_content_provider(1000, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      std::string half(500, 'h');
      sink.write(half.data(), half.size());
      return false;
    });
  });
  server.start();

  Collected slow;
  auto timed_out = http_send({.url = server.url("/slow?token=secret"), .timeout = std::chrono::milliseconds(200)},
                             slow.handlers());
  // The /slow handler waits on this promise, so the 200 ms limit runs out with no reply sent;
  // setting it now lets the handler finish.
  release.set_value();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, HttpError::Kind::transport);
  EXPECT_EQ(timed_out.error().description.find("secret"), std::string::npos);
  EXPECT_FALSE(timed_out.error().description.empty());

  Collected cut;
  auto short_body = http_send({.url = server.url("/cut?token=secret")}, cut.handlers());
  ASSERT_FALSE(short_body.has_value());
  EXPECT_EQ(short_body.error().kind, HttpError::Kind::transport);
  EXPECT_EQ(short_body.error().description.find("secret"), std::string::npos);

  LocalServer closed;
  // Started and stopped again to get an address whose port no longer has this server behind it.
  closed.start();
  std::string dead = closed.url("/x?token=secret");
  closed.stop();
  Collected refused;
  auto no_server = http_send({.url = dead}, refused.handlers());
  ASSERT_FALSE(no_server.has_value());
  EXPECT_EQ(no_server.error().description.find("secret"), std::string::npos);
}

TEST(HttpClient, SourceAndHandlerFailuresStopTheTransfer) {
  LocalServer server;
  server.routes().Post("/up", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.routes().Get("/get", [](const httplib::Request&, httplib::Response& res) { res.set_content("body", "text/plain"); });
  server.start();

  Collected got;
  // Fails on the first read; the text must come back unchanged, under a kind that tells a failing
  // source from a transport failure.
  auto failing = [](std::span<std::uint8_t>) -> std::expected<std::size_t, std::string> {
    return std::unexpected("This encrypted file failed its integrity check.");
  };
  auto source = http_send({.method = HttpRequest::Method::post, .url = server.url("/up"), .body = failing,
                           .body_size = 10},
                          got.handlers());
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().kind, HttpError::Kind::body_source);
  EXPECT_EQ(source.error().description, "This encrypted file failed its integrity check.");

  // Refusing the head ends the transfer as stopped, so the body handler can be left empty.
  auto stopped = http_send({.url = server.url("/get")}, {[](const HttpResponseHead&) { return false; }, {}});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpError::Kind::stopped);

  // The line break in the value would start a second header line, so the request must fail rather
  // than be sent like that.
  auto injected = http_send({.url = server.url("/get"), .headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}}},
                            got.handlers());
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().kind, HttpError::Kind::transport);
}

}  // namespace
}  // namespace velmor
