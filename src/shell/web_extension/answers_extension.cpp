// Loaded into the web process: the WebKit side of taking handed answers (answer_taking.hpp). The
// program's own top-level page gets the take function, and the answers' files arrive as user
// messages.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "answer_taking.hpp"

namespace {

constexpr const char* kMessage = "velmor-answer";
constexpr const char* kTakeName = "__VELMOR_TAKE_ANSWER__";

// Set once, before any signal is connected, so each handler sees the final value. It must carry no
// trailing slash, because the check below adds one.
std::string page_origin;

void received(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  // The type is checked first because g_variant_get requires a value that matches its format
  // string. Exactly one descriptor is required, so index 0 below exists and no extra one is passed
  // over.
  if (!parameters || !fds || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)")) ||
      g_unix_fd_list_get_length(fds) != 1)
    return;
  const char* token = nullptr;
  guint64 size = 0;
  g_variant_get(parameters, "(&st)", &token, &size);
  // The "&s" above only lends the token, which lives as long as the message. The descriptor is a
  // duplicate of the list's own, so it has to be handed on to an owner; -1 means duplicating
  // failed.
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd >= 0) velmor::answers::answer_arrived(token, fd, size);
}

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  // The added slash ends the host and port: without it an origin on port 80 would also match a
  // page on port 8080.
  if (!webkit_frame_is_main_frame(frame) || !uri || !g_str_has_prefix(uri, (page_origin + "/").c_str())) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  velmor::answers::define_take(context, kTakeName);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                  const GVariant* data) {
  auto* origin = const_cast<GVariant*>(data);
  // Without an origin string nothing is connected, so no page gets the take function and no answer
  // is received.
  if (!origin || !g_variant_is_of_type(origin, G_VARIANT_TYPE_STRING)) return;
  page_origin = g_variant_get_string(origin, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received",
                                      G_CALLBACK(+[](WebKitWebPage*, WebKitUserMessage* message, gpointer) -> gboolean {
                                        // FALSE leaves other messages to other handlers. Ours
                                        // return TRUE even when received() drops them as
                                        // malformed.
                                        if (g_strcmp0(webkit_user_message_get_name(message), kMessage) != 0)
                                          return FALSE;
                                        received(message);
                                        return TRUE;
                                      }),
                                      nullptr);
                   }),
                   nullptr);
}
