/*
 * Checks that the HTTP plugin holds redirects to the allowed scope, not just the address first
 * asked for. A local server offers one redirect that stays under "/api/" and one that leaves it,
 * and counts the requests that reach the outside page. Requests take the pages' two steps, each
 * answered through a responder that is waited for.
 */
#include "shell/plugins/http.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "shell/fake_shell.hpp"
#include "transfer/local_server.hpp"

namespace velmor {
namespace {

using shell_test::FakeShell;
using shell_test::KeptAnswer;
using transfer_test::LocalServer;

// Sends one GET through the plugin as the pages do (fetch, then fetch_send): the answer's JSON, or
// the failure's text.
std::expected<Json, std::string> fetch(HttpPlugin& plugin, FakeShell& shell, const std::string& url) {
  auto call = [&](std::string_view command, Json args) -> std::expected<Json, std::string> {
    auto answer = std::make_shared<KeptAnswer>();
    plugin.handle(shell, command, Call{.payload = std::move(args), .responder = answer});
    auto result = answer->wait();
    if (!result) return std::unexpected(result.error());
    const Json* json = std::get_if<Json>(&*result);
    if (!json) return std::unexpected(std::string("not JSON"));
    return *json;
  };
  // The first step only registers the request and answers with its id; the response comes from the
  // second, which takes that id as "rid".
  auto id = call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", url}}}});
  if (!id) return id;
  return call("fetch_send", {{"rid", *id}});
}

TEST(HttpPlugin, EveryHopOfARedirectStaysInTheScope) {
  LocalServer server;
  // Atomic because the server's handler changes it on another thread than the one that reads it.
  std::atomic<int> outside_reached{0};
  server.routes().Get("/api/in", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/api/landed", 302); });
  server.routes().Get("/api/out", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/private/x", 302); });
  server.routes().Get("/api/landed", [](const httplib::Request&, httplib::Response& res) { res.set_content("in", "text/plain"); });
  server.routes().Get("/private/x", [&](const httplib::Request&, httplib::Response& res) {
    ++outside_reached;
    res.set_content("secret", "text/plain");
  });
  server.start();
  FakeShell shell;
  // The pattern covers "/api/in", "/api/out" and "/api/landed" but not "/private/x".
  shell.app_context.permissions.http_scope = {server.url("/api/*")};
  HttpPlugin plugin;

  auto inside = fetch(plugin, shell, server.url("/api/in"));
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ((*inside)["status"], 200);

  auto outside = fetch(plugin, shell, server.url("/api/out"));
  // The message is built only when the check fails, which is when there is a value to dump.
  EXPECT_FALSE(outside) << outside->dump();
  // An error alone would not be enough: a plugin that followed the redirect and then rejected the
  // response would leave 1 here.
  EXPECT_EQ(outside_reached, 0);
  // The first address is checked as before.
  EXPECT_EQ(fetch(plugin, shell, server.url("/private/x")).error(),
            "url not allowed on the configured scope: " + server.url("/private/x"));
}

}  // namespace
}  // namespace velmor
