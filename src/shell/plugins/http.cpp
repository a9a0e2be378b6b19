/*
 * Runs HTTP requests for the pages in steps linked by ids. fetch checks and stores a request,
 * fetch_send moves it out and runs it on a blocking worker, and fetch_read_body hands over the
 * finished body. pending_, in_flight_ and bodies_ hold the state of these stages, and mutex_
 * guards them together with next_id_. The id from fetch serves sending and cancelling, whereas
 * reading or dropping the body takes the new id found in the answer to fetch_send.
 */
#include "shell/plugins/http.hpp"

#include "common/encoding.hpp"
#include "common/http_head.hpp"
#include "common/text.hpp"
#include "bridge/decode.hpp"

namespace velmor {
namespace {

// API answers are small; anything past this is not an answer the pages can use.
constexpr std::size_t kMaxBody = 64u * 1024 * 1024;

// Ignores case, so "get" works too; a method not listed, such as HEAD, gives nothing and is
// refused by fetch.
std::optional<HttpRequest::Method> method_of(std::string_view method) {
  std::string text = ascii_upper(method);
  if (text == "GET") return HttpRequest::Method::get;
  if (text == "POST") return HttpRequest::Method::post;
  if (text == "PUT") return HttpRequest::Method::put;
  if (text == "PATCH") return HttpRequest::Method::patch;
  if (text == "DELETE") return HttpRequest::Method::del;
  return std::nullopt;
}

}  // namespace

void HttpPlugin::handle(Shell& shell, std::string_view command, Call call) {
  auto responder = call.responder;
  auto respond = [&](CommandResult r) {
    if (responder) responder->respond(std::move(r));
  };
  const Json args = call.json() ? *call.json() : Json::object();
  auto bad = [&](const std::string& why) {
    respond(fail("Argument of plugin:http|" + std::string(command) + " is invalid: " + why));
  };

  if (command == "fetch") {
    Fields top(args);
    Json config = top.get<Json>("clientConfig");
    if (top.error()) return bad(*top.error());
    Fields f(config);
    auto method_text = f.get<std::string>("method");
    auto url = f.get<std::string>("url");
    // Headers come as a list of pairs, [["Accept", "text/plain"]], so a name may occur more than
    // once.
    auto headers = f.get<std::optional<std::vector<std::vector<std::string>>>>("headers");
    auto data = f.get<std::optional<std::string>>("data");
    if (f.error()) return bad(*f.error());
    auto method = method_of(method_text);
    if (!method) return respond(fail("Unsupported method " + method_text));
    if (!Permissions::url_in_scope(shell.context().permissions.http_scope, url))
      return respond(fail("url not allowed on the configured scope: " + url));
    Pending pending;
    pending.request.method = *method;
    pending.request.url = url;
    pending.request.timeout = std::chrono::minutes(2);
    // Only a GET may follow redirects, up to 5; the other methods get a limit of 0.
    pending.request.max_redirects = *method == HttpRequest::Method::get ? 5 : 0;
    // The scope bounds where requests go, so every hop of a redirect is held to it too.
    pending.request.redirect_allowed = [scope = shell.context().permissions.http_scope](std::string_view target) {
      return Permissions::url_in_scope(scope, target);
    };
    for (const auto& pair : headers.value_or(std::vector<std::vector<std::string>>{})) {
      if (pair.size() != 2) return bad("a header is not a name and a value");
      pending.request.headers.push_back({pair[0], pair[1]});
    }
    if (data) {
      auto bytes = base64_decode(*data);
      if (!bytes) return bad("the body is not base64");
      pending.body.assign(bytes->begin(), bytes->end());
    }
    // Shared between the request and in_flight_, so that fetch_cancel can reach it while the
    // worker runs.
    pending.cancelled = std::make_shared<std::atomic<bool>>(false);
    // Taken only after the checks have passed, so a refused request leaves no entry behind.
    std::lock_guard lock(mutex_);
    // Requests and bodies draw on one counter, so a request's id never equals a body's.
    std::uint64_t id = next_id_++;
    pending_.emplace(id, std::move(pending));
    return respond(ok_json(id));
  }

  Fields f(args);
  // The commands from here on need a rid, so a call without one fails here before its name is
  // looked at.
  auto rid = f.get<std::uint64_t>("rid");
  if (f.error()) return bad(*f.error());

  if (command == "fetch_send") {
    std::unique_lock lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return respond(fail("No such request"));
    auto pending = std::make_shared<Pending>(std::move(it->second));
    // Taking the entry out means a request can be sent once; a second fetch_send with this id
    // finds nothing. Both maps change under one lock, so a cancel meets the request in one or the
    // other.
    pending_.erase(it);
    in_flight_[rid] = pending->cancelled;
    lock.unlock();

    shell.app().blocking->spawn([this, rid, pending, responder] {
      HttpRequest& request = pending->request;
      std::size_t offset = 0;
      if (request.method != HttpRequest::Method::get) {
        request.body_size = pending->body.size();
        request.body = [pending, &offset](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, std::string> {
          // Gives out the next slice and returns 0 at the end: a body of 10 bytes read through a
          // buffer of 8 yields 8, then 2, then 0.
          std::size_t n = std::min(buffer.size(), pending->body.size() - offset);
          std::copy_n(pending->body.data() + offset, n, buffer.data());
          offset += n;
          return n;
        };
      }
      HttpResponseHead head;
      Bytes body;
      bool too_large = false;
      HttpResponseHandlers handlers{
          .on_head = [&](const HttpResponseHead& h) {
            head = h;
            // Returning false asks for the transfer to stop. The flag is looked at here and at
            // each piece of the body, so a cancel takes effect at the next of these calls.
            return !pending->cancelled->load();
          },
          .on_body = [&](std::span<const std::uint8_t> piece) {
            if (pending->cancelled->load()) return false;
            // Checked before the piece is added, so body never exceeds the limit; a body of
            // exactly 67108864 bytes still passes.
            if (body.size() + piece.size() > kMaxBody) {
              too_large = true;
              return false;
            }
            body.insert(body.end(), piece.begin(), piece.end());
            return true;
          },
      };
      auto status = http_send(request, handlers);
      std::uint64_t body_id = 0;
      {
        std::lock_guard lock(mutex_);
        // Done on success and failure alike; a later fetch_cancel for this id then changes
        // nothing.
        in_flight_.erase(rid);
        if (status) {
          // The body stays in bodies_ under this id until it is read or dropped.
          body_id = next_id_++;
          bodies_.emplace(body_id, std::move(body));
        }
      }
      if (!responder) return;
      if (!status) {
        // Comes before the look at the error kind, so that an answer over the limit isn't reported
        // as a cancelled request.
        if (too_large) return responder->respond(fail("The answer is too large"));
        if (status.error().kind == HttpError::Kind::stopped) return responder->respond(fail("Request cancelled"));
        return responder->respond(fail(status.error().description));
      }
      Json headers = Json::array();
      for (const auto& h : head.headers) headers.push_back(Json::array({h.name, h.value}));
      // An HTTP error status such as 404 is still a successful answer here; only a failed transfer
      // goes through fail.
      responder->respond(ok_json(Json{{"status", *status},
                                      {"statusText", std::string(http_reason(*status))},
                                      {"url", request.url},
                                      {"headers", std::move(headers)},
                                      {"rid", body_id}}));
    });
    return;
  }
  if (command == "fetch_read_body") {
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(rid);
    if (it == bodies_.end()) return respond(fail("No such answer"));
    // Moves the body out and erases the entry, so it can be read only once and in one piece.
    Bytes bytes = std::move(it->second);
    bodies_.erase(it);
    return respond(ok_bytes(std::move(bytes)));
  }
  if (command == "fetch_cancel") {
    std::lock_guard lock(mutex_);
    // A request not yet sent is simply forgotten; one under way is only flagged and answers
    // through its own fetch_send call. An unknown id succeeds too.
    pending_.erase(rid);
    if (auto it = in_flight_.find(rid); it != in_flight_.end()) it->second->store(true);
    return respond(ok_null());
  }
  if (command == "fetch_cancel_body") {
    std::lock_guard lock(mutex_);
    bodies_.erase(rid);
    return respond(ok_null());
  }
  respond(fail("Command plugin:http|" + std::string(command) + " not found"));
}

}  // namespace velmor
