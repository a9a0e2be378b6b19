/*
 * Implements the command groups for application facts, events, the window and the webview, and
 * refuses the commands of groups that have no support here. core_service_plugins builds the
 * plugins and hands their ownership to the caller. A handle method compares the command with the
 * names it knows, answers at the first match and otherwise ends in a failure that names the
 * command. The window is looked up by its label "main" during the call, so no pointer to it is
 * kept between calls.
 */
#include "shell/plugins/core_services.hpp"

#include <atomic>

#include "bridge/decode.hpp"

namespace velmor {
namespace {

// A call without a responder gets no answer, but whatever the command did before this point still
// stands.
void answer(Call& call, CommandResult result) {
  if (call.responder) call.responder->respond(std::move(result));
}

std::string unknown(std::string_view group, std::string_view command) {
  return "Command plugin:" + std::string(group) + "|" + std::string(command) + " not found";
}

class AppService final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  void handle(Shell& shell, std::string_view command, Call call) override {
    const AppContext& ctx = shell.context();
    if (command == "version") return answer(call, ok_json(ctx.package.version));
    if (command == "name") return answer(call, ok_json(ctx.package.name));
    if (command == "identifier") return answer(call, ok_json(ctx.config.identifier));
    if (command == "shell_version") return answer(call, ok_json("1.0.0"));
    if (command == "bundle_type") return answer(call, ok_null());
    if (command == "supports_multiple_windows") return answer(call, ok_json(false));
    // Both succeed without recording anything, so removing a listener that was never registered
    // succeeds too.
    if (command == "register_listener" || command == "remove_listener") return answer(call, ok_null());
    answer(call, fail(unknown(name(), command)));
  }
};

// Listeners live in the page itself; these commands exist so pages written against the usual
// event interface keep working.
class EventService final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  void handle(Shell& shell, std::string_view command, Call call) override {
    // The conditional yields a temporary in both cases, and binding it to a const reference keeps
    // it alive until the method returns.
    const Json& args = call.json() ? *call.json() : Json::object();
    // Hands out 1, 2, 3 and so on; the id isn't stored, so unlisten has nothing to look up.
    if (command == "listen") return answer(call, ok_json(next_id_++));
    if (command == "unlisten") return answer(call, ok_null());
    if (command == "emit" || command == "emit_to") {
      Fields f(args);
      auto event = f.get<std::string>("event");
      // Optional, so that an event can go out without data: value_or below then sends null.
      auto payload = f.get<std::optional<Json>>("payload");
      // The reads above report trouble through error(), so it has to be asked before event and
      // payload are used.
      if (f.error()) return answer(call, fail("Argument of plugin:event|" + std::string(command) + " is invalid: " + *f.error()));
      shell.app().events->emit(event, payload.value_or(Json(nullptr)));
      return answer(call, ok_null());
    }
    answer(call, fail(unknown(name(), command)));
  }

 private:
  // Atomic, so that calls on different threads still get distinct ids.
  std::atomic<std::uint64_t> next_id_{1};
};

class WindowService final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  void handle(Shell& shell, std::string_view command, Call call) override {
    Window* w = shell.window("main");
    // This check comes before all commands, so once the window is gone even the constant answers
    // below turn into this failure.
    if (!w) return answer(call, fail("The window is gone"));
    if (command == "unminimize") { w->unminimize(); return answer(call, ok_null()); }
    if (command == "minimize") { w->minimize(); return answer(call, ok_null()); }
    if (command == "show") { w->show(); return answer(call, ok_null()); }
    if (command == "set_focus") { w->focus(); return answer(call, ok_null()); }
    if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
      w->toggle_maximize();
      return answer(call, ok_null());
    }
    if (command == "close") { w->close(); return answer(call, ok_null()); }
    if (command == "start_dragging") { w->start_dragging(); return answer(call, ok_null()); }
    if (command == "is_maximized") return answer(call, ok_json(w->is_maximized()));
    if (command == "is_minimized") return answer(call, ok_json(w->is_minimized()));
    if (command == "is_visible") return answer(call, ok_json(w->is_visible()));
    if (command == "is_focused") return answer(call, ok_json(w->is_focused()));
    if (command == "title") return answer(call, ok_json(w->title()));
    if (command == "scale_factor") return answer(call, ok_json(w->scale_factor()));
    // Both names answer with the same figures, taken from inner_size().
    if (command == "inner_size" || command == "outer_size") {
      auto [width, height] = w->inner_size();
      return answer(call, ok_json(Json{{"width", width}, {"height", height}}));
    }
    if (command == "get_all_windows") return answer(call, ok_json(Json::array({"main"})));
    // Fixed answers that don't ask the window; if the window ever gains such a state, they have to
    // change here.
    if (command == "is_decorated" || command == "is_resizable" || command == "is_closable" ||
        command == "is_minimizable" || command == "is_maximizable" || command == "is_enabled")
      return answer(call, ok_json(true));
    if (command == "is_fullscreen" || command == "is_always_on_top") return answer(call, ok_json(false));
    answer(call, fail("plugin:window|" + std::string(command) + " is not supported on this system"));
  }
};

class WebviewService final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  void handle(Shell& shell, std::string_view command, Call call) override {
    // The nested braces build an array of one object, [{"label": "main", "windowLabel": "main"}].
    // It is answered ahead of the window lookup and so doesn't depend on the window.
    if (command == "get_all_webviews") return answer(call, ok_json(Json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
    Window* w = shell.window("main");
    // A missing window makes webview_size end in the same failure as an unknown command.
    if (w && command == "webview_size") {
      auto [width, height] = w->inner_size();
      return answer(call, ok_json(Json{{"width", width}, {"height", height}}));
    }
    answer(call, fail("plugin:webview|" + std::string(command) + " is not supported on this system"));
  }
};

class UnsupportedService final : public Plugin {
 public:
  explicit UnsupportedService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void handle(Shell&, std::string_view command, Call call) override {
    answer(call, fail("plugin:" + name_ + "|" + std::string(command) + " is not supported on this system"));
  }

 private:
  // Owned here because name() hands out a view into it, which is valid only while the plugin
  // lives.
  std::string name_;
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> core_service_plugins() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::make_unique<AppService>());
  out.push_back(std::make_unique<EventService>());
  out.push_back(std::make_unique<WindowService>());
  out.push_back(std::make_unique<WebviewService>());
  // Each name gets its own instance. A group that gains a real service has to leave this list, or
  // two plugins would carry the same name.
  for (const char* group : {"path", "image", "menu", "tray", "resources"})
    out.push_back(std::make_unique<UnsupportedService>(group));
  return out;
}

}  // namespace velmor
