#include "shell/ipc_scheme_gtk.hpp"

#include <gio/gunixfdlist.h>

#include <memory>

#include "common/text.hpp"
#include "shell/answers_extension_gtk.hpp"
#include "shell/call_answer.hpp"
#include "shell/call_parsing.hpp"
#include "shell/shell.hpp"

namespace velmor {

GBytes* bytes_of(Bytes data) {
  auto* heap = new Bytes(std::move(data));
  return g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) { delete static_cast<Bytes*>(p); },
                                    heap);
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
                    const std::map<std::string, std::string>& extra_headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  gsize size = g_bytes_get_size(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : extra_headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  // Setting the headers replaces them all, the content type included, so it goes in last.
  soup_message_headers_replace(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

namespace {

void finish_call(WebKitURISchemeRequest* request, CallAnswer answer) {
  static const std::map<std::string, std::string> no_headers;
  finish_request(request, answer.status, answer.content_type.c_str(), bytes_of(std::move(answer.body)),
                 answer.cors ? call_cors_headers() : no_headers);
}

// A form the page posted with a file it was given by the file chooser or a drop: the engine
// reads the file from the disk as this stream is read, so its bytes never pass through the page.
class ChosenFileBody final : public BodyStream {
 public:
  explicit ChosenFileBody(GInputStream* stream) : stream_(stream) {}
  // Let go of on the main loop, where the engine's own objects are.
  ~ChosenFileBody() override {
    run_on_main([stream = stream_] { g_object_unref(stream); });
  }
  ChosenFileBody(const ChosenFileBody&) = delete;
  ChosenFileBody& operator=(const ChosenFileBody&) = delete;

  std::ptrdiff_t read(std::span<std::uint8_t> out) override {
    gssize n = g_input_stream_read(stream_, out.data(), out.size(), nullptr, nullptr);
    return n < 0 ? -1 : static_cast<std::ptrdiff_t>(n);
  }

 private:
  GInputStream* stream_;
};

// Delivers one bridge call's answer on the main loop, whichever thread finishes the work. The
// command lane makes sure it is asked once.
class SchemeResponder final : public Responder {
 public:
  // `pool` prepares large raw answers for a page that takes them handed over (`handed`).
  SchemeResponder(WebKitURISchemeRequest* request, RawAnswers* raw_answers, BlockingPool* pool, bool handed)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        raw_answers_(raw_answers),
        pool_(handed ? pool : nullptr) {}
  ~SchemeResponder() override {
    if (answered_) return;
    // Never answered: a handler lost the call. Fail it rather than leave the page waiting.
    deliver(request_, unanswered_call_answer());
  }

  void respond(CommandResult result) override {
    if (answered_) return;
    answered_ = true;
    if (pool_ && large_raw(result)) {
      // Bytes in memory are copied into a memory file first: not on the command thread, which would
      // hold up the calls behind this one.
      auto shared = std::make_shared<CommandResult>(std::move(result));
      pool_->spawn([request = request_, raw_answers = raw_answers_, shared] {
        const Reply& reply = **shared;
        auto made = std::holds_alternative<RawBody>(reply)
                        ? handed_answer(std::get<RawBody>(reply).bytes)
                        : handed_answer(std::get<RawFile>(reply).file, std::get<RawFile>(reply).size);
        if (!made) return deliver(request, answer_of(std::move(*shared), raw_answers));
        auto handed = std::make_shared<HandedAnswer>(std::move(*made));
        run_on_main([request, handed, shared, raw_answers] {
          // The bytes go first, on the same channel as the answer, so they are there when the page
          // asks for them; a page that cannot get them reads them over the loopback server.
          if (hand_over(request, *handed)) {
            finish_call(request, CallAnswer{.status = 200,
                                               .content_type = std::string(kAnswerHandedType),
                                               .body = bytes_of_text(handed_answer_body(*handed))});
          } else {
            finish_call(request, answer_of(std::move(*shared), raw_answers));
          }
          g_object_unref(request);
        });
      });
      return;
    }
    deliver(request_, answer_of(std::move(result), raw_answers_));
  }

 private:
  static bool large_raw(const CommandResult& result) {
    if (!result) return false;
    if (auto* raw = std::get_if<RawBody>(&*result)) return raw->bytes.size() >= kInlineAnswerLimit;
    if (auto* file = std::get_if<RawFile>(&*result)) return file->size >= kInlineAnswerLimit;
    return false;
  }

  static Bytes bytes_of_text(const std::string& text) { return Bytes(text.begin(), text.end()); }

  static bool hand_over(WebKitURISchemeRequest* request, const HandedAnswer& answer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view) return false;
    GUnixFDList* fds = g_unix_fd_list_new();
    bool added = g_unix_fd_list_append(fds, answer.file->get(), nullptr) >= 0;
    if (added) {
      WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
          "velmor-answer", g_variant_new("(st)", answer.token.c_str(), static_cast<guint64>(answer.size)), fds);
      webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
    }
    g_object_unref(fds);
    return added;
  }

  // Takes over the reference to `request`.
  static void deliver(WebKitURISchemeRequest* request, CallAnswer answer) {
    auto shared = std::make_shared<CallAnswer>(std::move(answer));
    run_on_main([request, shared] {
      finish_call(request, std::move(*shared));
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request_;
  RawAnswers* raw_answers_;
  BlockingPool* pool_;
  bool answered_ = false;
};

}  // namespace

IpcScheme::IpcScheme(CommandLane& lane, BlockingPool& pool, RawAnswers* raw_answers, PageOf page_of)
    : lane_(lane), pool_(pool), raw_answers_(raw_answers), page_of_(std::move(page_of)) {}

void IpcScheme::serve(WebKitURISchemeRequest* request) {
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  std::string method = method_text ? method_text : "GET";
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  IpcPage page = view ? page_of_(view) : IpcPage{};

  Headers headers;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          (*static_cast<Headers*>(out))[ascii_lower(name)] = value;
        },
        &headers);
  }

  auto origin = headers.find("origin");
  CallSender sender{.method = method,
                    .window_label = page.window_label,
                    .own_document = page.own_document,
                    .origin = origin == headers.end() ? nullptr : &origin->second};
  switch (admit_call(sender, kAssetOrigin)) {
    case CallAdmission::refuse:
      finish_call(request, refused_call_answer());
      return;
    case CallAdmission::preflight:
      finish_call(request, preflight_answer());
      return;
    case CallAdmission::proceed:
      break;
  }
  auto responder = std::make_shared<SchemeResponder>(request, raw_answers_, &pool_,
                                                     headers.contains(std::string(kTakesHandedAnswers)));
  if (method != "POST") {
    responder->respond(fail("Commands are sent with POST"));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto name = command_name_of(path ? path : "");
  if (!name) {
    responder->respond(fail(name.error()));
    return;
  }

  IncomingCall call{.name = *name, .headers = std::move(headers), .responder = responder};
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  auto type = call.headers.find("content-type");
  if (stream && !name->starts_with("plugin:") && type != call.headers.end() &&
      ascii_lower(type->second).starts_with("multipart/form-data")) {
    call.stream = std::make_shared<ChosenFileBody>(stream);
    lane_.submit(std::move(call));
    return;
  }
  // WebKit hands the body over as a stream that is not touched on the main loop once given away.
  call.read_body = [stream, name = *name, length = call.headers.contains("content-length")
                                                        ? std::optional(call.headers.at("content-length"))
                                                        : std::nullopt]() -> std::expected<Bytes, std::string> {
    if (!stream) return Bytes{};
    auto body = read_call_body(
        [stream](std::span<std::uint8_t> out) -> std::ptrdiff_t {
          return g_input_stream_read(stream, out.data(), out.size(), nullptr, nullptr);
        },
        name, length ? &*length : nullptr);
    g_object_unref(stream);
    return body;
  };
  lane_.submit(std::move(call));
}

}  // namespace velmor
