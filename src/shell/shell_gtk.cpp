// The shell over GTK 3 and WebKitGTK 4.1.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <unistd.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/dirs.hpp"
#include "shell/answers_extension_gtk.hpp"
#include "shell/call_parsing.hpp"
#include "shell/command_lane.hpp"
#include "shell/confirm_dialog_gtk.hpp"
#include "shell/download_saving_gtk.hpp"
#include "shell/ipc_scheme_gtk.hpp"
#include "shell/page_script.hpp"
#include "shell/plugins/core_services.hpp"
#include "shell/raw_answers.hpp"
#include "shell/shell.hpp"

namespace velmor {
namespace {

class ShellImpl;

// Wraps a window and its web view by plain pointers: GTK holds the toplevel and the toplevel holds
// the view, so nothing is released here. GTK is not thread-safe, so these methods belong on the
// main thread. The class also tracks the geometry that is kept across runs.
class WindowImpl final : public Window {
 public:
  WindowImpl(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  std::string_view label() const override { return label_; }
  void unminimize() override { gtk_window_deiconify(window_); }
  void minimize() override { gtk_window_iconify(window_); }
  void show() override {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }
  void hide() override {
    // Before the hiding, as keep_geometry() writes nothing for a hidden window.
    keep_geometry();
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  void focus() override { gtk_window_present(window_); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  }
  bool is_maximized() const override { return gtk_window_is_maximized(window_); }
  bool is_minimized() const override {
    // There is no GdkWindow until the window is realized; until then it counts as not minimised.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  bool is_focused() const override { return gtk_window_is_active(window_); }
  void close() override { gtk_window_close(window_); }
  // No GDK button event is at hand here, so the pointer's present place on the screen, button 1
  // and the current time stand in for it. Without a pointer device nothing happens.
  void start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  }
  std::string title() const override {
    const char* t = gtk_window_get_title(window_);
    return t ? t : "";
  }
  // The size of the web view, without the window's decorations, in logical pixels; scale_factor()
  // converts it to device pixels.
  std::pair<int, int> inner_size() const override {
    return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)), gtk_widget_get_allocated_height(GTK_WIDGET(view_))};
  }
  double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  std::function<bool(const NavigationUrl&)> on_navigation;
  std::function<bool()> on_close_request;
  PageSources page_sources;

  // --- geometry ---
  void restore_geometry(const std::filesystem::path& file, const WindowSizes& sizes) {
    // Call this before the window is first shown, since a default size has no effect afterwards.
    // The signals are connected at the end, when the restored values are in place.
    geometry_file_ = file;
    std::optional<WindowGeometry> saved;
    if (auto text = read_file(file)) saved = parse_window_geometry(*text);
    WindowGeometry restored = restored_geometry(saved, screens(), sizes);
    gtk_window_set_default_size(window_, restored.width, restored.height);
    // A Wayland client cannot place its own windows, so the move is made on X11, and there when
    // both coordinates are known.
    if (restored.x && restored.y && position_known()) gtk_window_move(window_, *restored.x, *restored.y);
    if (restored.maximized) gtk_window_maximize(window_);
    // A window restored as maximised remembers its unmaximised size here, so the next save does
    // not lose it.
    normal_ = restored;
    normal_.maximized = false;
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<WindowImpl*>(self)->geometry_changed();
                       // FALSE lets GTK go on with the event, which it needs to lay out the
                       // window.
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<WindowImpl*>(self)->geometry_changed();
                       return FALSE;
                     }),
                     this);
  }

  // Writes the window's geometry now, if it is kept at all.
  void keep_geometry() {
    // A waiting timer is dropped, as this call does its work. When the timer itself calls, it has
    // already cleared the id.
    if (save_timer_) g_source_remove(save_timer_);
    save_timer_ = 0;
    if (geometry_file_.empty() || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    note_normal_geometry();
    WindowGeometry now = normal_;
    now.maximized = gtk_window_is_maximized(window_);
    // `kept_` is what this run last wrote: equal geometry is not written again, and after a failed
    // write it stays as it was, so the next call tries again.
    if (now == kept_) return;
    std::error_code ec;
    std::filesystem::create_directories(geometry_file_.parent_path(), ec);
    if (write_file_atomically(geometry_file_, window_geometry_text(now))) kept_ = now;
  }

 private:
  // X11 tells a window its place on the screen; Wayland does not, and there the place is neither
  // restored nor recorded.
  bool position_known() const {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)));
#else
    return false;
#endif
  }

  std::vector<ScreenArea> screens() const {
    std::vector<ScreenArea> out;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
      out.push_back({area.x, area.y, area.width, area.height});
    }
    return out;
  }

  // The size and place to come back to: a maximised window keeps the ones it had before.
  void note_normal_geometry() {
    // Example: a window of 1000 by 700 that is maximised to 1920 by 1080 leaves `normal_` at 1000
    // by 700, and keep_geometry() writes that size with the maximised flag.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || gtk_window_is_maximized(window_)) return;
    gtk_window_get_size(window_, &normal_.width, &normal_.height);
    if (position_known()) {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      normal_.x = x;
      normal_.y = y;
    }
  }

  void geometry_changed() {
    note_normal_geometry();
    // Changes while a timer waits start no second one: after a first change at 0 ms, those at 100
    // and 300 ms are covered by the write at 500 ms, which reads the geometry afresh.
    if (geometry_file_.empty() || save_timer_) return;
    // A drag or a resize sends many; the file is written once they settle.
    save_timer_ = g_timeout_add(
        500,
        [](gpointer self) -> gboolean {
          auto* window = static_cast<WindowImpl*>(self);
          // Cleared first, or keep_geometry() would remove the source that is running now.
          window->save_timer_ = 0;
          window->keep_geometry();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  std::filesystem::path geometry_file_;
  WindowGeometry normal_, kept_;
  guint save_timer_ = 0;

 public:

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

// Owns the windows, plugins and command lane, and through `app_` serves commands as their event
// emitter and prompt. Calls arrive on the command lane, while windows, dialogs and plugin commands
// are handled on the main loop, so emit() and confirm() carry their work there with run_on_main().
class ShellImpl final : public Shell, public EventEmitter, public UserPrompts {
 public:
  ShellImpl(AppContext context, std::shared_ptr<StateRegistry> states, std::vector<std::unique_ptr<Plugin>> plugins,
            CommandHandler handler, LaneOf lanes, SetupHook setup)
      : context_(std::move(context)),
        states_(std::move(states)),
        plugins_(std::move(plugins)),
        handler_(std::move(handler)),
        setup_(std::move(setup)),
        lane_(std::make_unique<CommandLane>([this](Call call) { return route_call(std::move(call)); }, std::move(lanes))) {
    // `app_` and the lane's callback point into this object, so it must stay at one address and
    // outlive the commands that use them.
    app_.states = states_.get();
    app_.events = this;
    app_.prompts = this;
    app_.blocking = &blocking_;
    app_.paths = {app_data_dir(), app_cache_dir()};
  }

  // The order matters: the names go before GTK starts, the schemes are registered before a window
  // loads a page, and plugins start last, when the web context is ready. The first failure ends
  // the start.
  std::expected<void, std::string> init() {
    // The window's class (X11) and application id (Wayland) are the program name, and the desktop
    // entry is named by the identifier: both the same, docks and media controls find Velmor's
    // name and icon. GDK takes them as it starts.
    const std::string& id = context_.config.identifier;
    g_set_prgname(id.c_str());
    g_set_application_name(context_.config.product_name.c_str());
    // gtk_init_check reports a missing display, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    // After the start, which would otherwise give the class a capital first letter.
    gdk_set_program_class(id.c_str());
    // WebKit names the media controls' player after the default application's id; nothing of it
    // is registered on the bus, so a second launch still finds the running one the usual way.
    if (g_application_id_is_valid(id.c_str())) {
      application_ = g_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
      g_application_set_default(application_);
    }
    // Without the loopback answers raw bytes still arrive, only inline and slower.
    if (auto answers = RawAnswers::start(std::string(kAssetOrigin))) raw_answers_ = std::move(*answers);
    // The pointer to the raw answers is null when their server did not start. The callback tells
    // which window a request came from; a view that is not in `windows_` gets an empty label.
    ipc_ = std::make_unique<IpcScheme>(*lane_, blocking_, raw_answers_.get(), [this](WebKitWebView* view) {
      WindowImpl* window = window_of(view);
      return IpcPage{.window_label = window ? window->label() : std::string_view(), .own_document = is_own_document(view)};
    });

    std::string data = (app_.paths.data_dir / "webkit").string();
    std::string cache = (app_.paths.cache_dir / "webkit").string();
    // Puts the pages' storage and cache in the program's own folders. The context takes its own
    // reference to the manager, so this one is released.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    attach_download_saving(web_context_);
    // Without it, large raw answers still arrive, over the loopback server.
    if (auto loaded = load_answers_extension(web_context_, app_.paths.cache_dir / "web-extension", kAssetOrigin); !loaded) {
      std::fprintf(stderr, "raw answers go over the loopback server: %s\n", loaded.error().c_str());
    }

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    for (std::string_view scheme : {kAssetScheme, kIpcScheme}) {
      std::string s(scheme);
      // Secure makes the pages a secure context, which some web APIs require; CORS-enabled lets a
      // page of the app scheme send requests to the ipc scheme.
      webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
    }
    // A string_view promises no closing zero, hence the temporary string, which lives until the
    // call has returned. No destroy function is passed, so the shell must outlive the requests of
    // this context.
    webkit_web_context_register_uri_scheme(
        web_context_, std::string(kAssetScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<ShellImpl*>(self)->serve_asset(request); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        web_context_, std::string(kIpcScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<ShellImpl*>(self)->ipc_->serve(request); },
        this, nullptr);

#ifdef VELMOR_TEST_BUILD
    // Only in test builds, and there only when this variable is set, may a driver control the web
    // views.
    automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         auto* shell = static_cast<ShellImpl*>(self);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, shell->context_.config.product_name.c_str());
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         // The view returned must have been made as controlled by automation,
                         // which create_window() does while `automation_` is set.
                         g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                            auto* shell = static_cast<ShellImpl*>(self);
                                            // The driver may ask before the idle set-up has run (on
                                            // a busy machine the start's other events come first):
                                            // the window is made now rather than refused.
                                            shell->run_setup();
                                            WindowImpl* main = shell->find_window("main");
                                            return main ? main->view() : nullptr;
                                          }),
                                          self);
                       }),
                       this);
    }
#endif

    for (auto& plugin : plugins_) {
      if (auto ok = plugin->init(*this); !ok) return std::unexpected("the " + std::string(plugin->name()) + " service failed: " + ok.error());
    }
    return {};
  }

  // --- Shell ---
  AppHandle& app() override { return app_; }
  const AppContext& context() const override { return context_; }
  Window* window(std::string_view label) override { return find_window(label); }
  // The first plugin of a name wins; build() adds the core services after the program's own.
  Plugin* plugin(std::string_view name) override {
    for (auto& p : plugins_) {
      if (p->name() == name) return p.get();
    }
    return nullptr;
  }

  std::expected<void, std::string> create_window(WindowConfig config) override {
    // Labels must be unique, since find_window() returns the first match.
    if (find_window(config.label)) return std::unexpected("a window labelled " + config.label + " already exists");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string origin_pattern = std::string(kAssetOrigin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    std::string script(kPageScript);
    // Runs in the top frame, before the page's own scripts, and at addresses of the asset origin,
    // so an embedded frame or an outside page does not get this script.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    // Media may start playing without a click, by this policy together with the gesture setting
    // below.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // Made with g_object_new because the context, the content manager and the automation flag can
    // be set only at construction. The new view's floating reference is taken over by the window's
    // container.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                              content, "website-policies", policies, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(policies);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, automation_ ? TRUE : FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GdkRGBA background{config.background.red, config.background.green, config.background.blue, config.background.alpha};
    webkit_web_view_set_background_color(view, &background);

    GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(gtk_window), config.width, config.height);
    gtk_window_set_role(GTK_WINDOW(gtk_window), config.label.c_str());
    if (config.min_width > 0 || config.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = config.min_width;
      geometry.min_height = config.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    set_background(gtk_window, config.background);
    set_icon(GTK_WINDOW(gtk_window));
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

    auto window = std::make_unique<WindowImpl>(config.label, GTK_WINDOW(gtk_window), view);
    window->on_navigation = std::move(config.on_navigation);
    window->on_close_request = std::move(config.on_close_request);
    // After the default size was set, which the kept size replaces, and before the window is
    // shown.
    if (!config.geometry_file.empty()) {
      window->restore_geometry(config.geometry_file, {.width = config.width, .height = config.height,
                                                      .min_width = config.min_width, .min_height = config.min_height});
    }
    if (config.on_quit_key) {
      // An accelerator of the window: GTK takes it before the web view gets the key, so no page
      // can keep it from working.
      GtkAccelGroup* accelerators = gtk_accel_group_new();
      // The closure owns this copy of the function and deletes it when GTK drops the closure.
      auto* quit = new std::function<void()>(std::move(config.on_quit_key));
      GClosure* closure = g_cclosure_new(
          G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer job) -> gboolean {
            auto* run = static_cast<std::function<void()>*>(job);
            (*run)();
            return TRUE;
          }),
          quit, [](gpointer job, GClosure*) { delete static_cast<std::function<void()>*>(job); });
      gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, closure);
      gtk_window_add_accel_group(GTK_WINDOW(gtk_window), accelerators);
      g_object_unref(accelerators);
    }
    window->page_sources = std::move(config.page_sources);
    // serve_asset() builds the content policy from these sources, so they must be set before the
    // page is loaded below.
    if (raw_answers_) window->page_sources.answers = raw_answers_->origin();
    // The signals keep this pointer. It stays valid as `windows_` grows, because the vector moves
    // the unique_ptr and not the window.
    WindowImpl* raw = window.get();
    windows_.push_back(std::move(window));

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    // No page may open a second window.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;
                     }),
                     nullptr);
    g_signal_connect(gtk_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* window = static_cast<WindowImpl*>(data);
                       // TRUE stops the closing, and hide() keeps the geometry itself. FALSE lets
                       // GTK destroy the window, so the geometry is kept just before, while it can
                       // still be asked for.
                       if (window->on_close_request && window->on_close_request()) {
                         window->hide();
                         return TRUE;
                       }
                       window->keep_geometry();
                       return FALSE;
                     }),
                     raw);
    g_signal_connect(gtk_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<ShellImpl*>(self)->window_destroyed();
                     }),
                     this);

    // Loaded after the handlers are connected, so the first navigation also passes
    // on_decide_policy().
    std::string url = std::string(kAssetOrigin) + "/" + config.url;
    webkit_web_view_load_uri(view, url.c_str());
    if (config.start_hidden) {
      gtk_widget_show(GTK_WIDGET(view));
    } else {
      gtk_widget_show_all(gtk_window);
      gtk_window_present(GTK_WINDOW(gtk_window));
    }
    return {};
  }

  void quit() override {
    for (auto& window : windows_) window->keep_geometry();
    gtk_main_quit();
  }

  int run() override {
    // Queued rather than called, so the hook runs inside the main loop.
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<ShellImpl*>(self)->run_setup();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    return 0;
  }

  // Once, from whichever comes first: the idle after the start, or the automation's request for
  // the window.
  void run_setup() {
    if (!setup_) return;
    // Taken out and cleared before it runs, so a second request finds nothing to do, even one made
    // during the hook. The clearing is explicit, as a moved-from std::function has no promised
    // value.
    SetupHook setup = std::move(setup_);
    setup_ = nullptr;
    if (auto ok = setup(*this); !ok) {
      std::fprintf(stderr, "error while setting up Velmor: %s\n", ok.error().c_str());
      std::fflush(stderr);
      // Ends the process at once, without destructors or exit handlers.
      _exit(1);
    }
  }

  // --- UserPrompts ---
  bool confirm(const Confirmation& question) override {
    // On the main loop the answer could never come: the dialog needs that loop.
    if (g_main_context_is_owner(g_main_context_default())) return false;
    // The calling thread blocks on this promise until the user has answered. It is shared because
    // a std::function must be copyable, and a promise is not.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    run_on_main([this, question, answer] {
      WindowImpl* main = find_window("main");
      // One question at a time: a page that asks again while one is open is refused.
      if (!main || asking_) return answer->set_value(false);
      asking_ = true;
      show_confirmation(main->gtk_window(), question, [this, answer](bool yes) {
        // Cleared before the answer is given, so the woken thread can ask its next question at
        // once.
        asking_ = false;
        answer->set_value(yes);
      });
    });
    return answered.get();
  }

  // --- EventEmitter ---
  void emit(std::string_view event, const Json& payload) override {
    // The same function body every time, with the event as its arguments: the web process
    // compiles it once, where a script of its own per event was parsed and compiled anew each time.
    static constexpr std::string_view kDispatch =
        "const shell = window.__VELMOR_INTERNALS__; if (shell) shell.dispatch(event, JSON.parse(payload));";
    // Turned to text on the caller's thread: the job runs later, when the caller's references may
    // be gone.
    std::string name(event);
    std::string text = json_ascii_text(payload);
    run_on_main([this, name = std::move(name), text = std::move(text)] {
      for (auto& window : windows_) {
        // Checked at delivery, so a window that has left the program's pages gets no events.
        if (!is_own_document(window->view())) continue;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "event", "s", name.c_str());
        g_variant_dict_insert(&arguments, "payload", "s", text.c_str());
        // WebKit takes over the floating dictionary. No world is named, so the function runs among
        // the page's own scripts and sees the same `window`; with no callback, its result is
        // ignored.
        webkit_web_view_call_async_javascript_function(window->view(), kDispatch.data(),
                                                       static_cast<gssize>(kDispatch.size()),
                                                       g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
      }
    });
  }

 private:
  WindowImpl* find_window(std::string_view label) {
    for (auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  WindowImpl* window_of(WebKitWebView* view) {
    for (auto& w : windows_) {
      if (w->view() == view) return w.get();
    }
    return nullptr;
  }

  static bool is_own_document(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    std::string prefix = std::string(kAssetOrigin) + "/";
    return uri && std::string_view(uri).starts_with(prefix);
  }

  void window_destroyed() {
    // Closing the one window ends the program.
    gtk_main_quit();
  }

  void set_background(GtkWidget* window, const Rgba& color) {
    GtkCssProvider* css = gtk_css_provider_new();
    char text[160];
    std::snprintf(text, sizeof text, "window { background-color: rgba(%d,%d,%d,%.3f); }",
                  static_cast<int>(color.red * 255), static_cast<int>(color.green * 255),
                  static_cast<int>(color.blue * 255), color.alpha);
    gtk_css_provider_load_from_data(css, text, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  void set_icon(GtkWindow* window) {
    const WindowIcon& icon = context_.icon;
    // RGBA takes four bytes a pixel, so 32 by 32 needs exactly 4096. With fewer the pixbuf would
    // read past the end, so an icon of another length is not set.
    if (icon.width <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4)) return;
    // The pixbuf borrows the bytes without copying them, so `context_` must keep them as long as
    // it is in use.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* window = static_cast<WindowImpl*>(data);
    // This comes when an answer has arrived: the main frame's document is checked once more, while
    // FALSE leaves other resources to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (may_show_in_main_frame(parse_navigation_url(uri ? uri : ""))) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationUrl url = parse_navigation_url(uri ? uri : "");
    // The address text cannot tell this, so it is added before the window's own check sees the
    // url.
    url.user_gesture = webkit_navigation_action_is_user_gesture(action);
    // Without a hook, navigation is allowed. A request for a new window is ignored in the end, but
    // the hook is asked first and so still learns of the address.
    bool allowed = window->on_navigation ? window->on_navigation(url) : true;
    if (!allowed || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  void serve_asset(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    NavigationUrl parsed = parse_navigation_url(uri ? uri : "");
    const StaticAssetTable* pages = context_.pages;
    std::optional<ServedAsset> asset;
    // Another host under our scheme, a missing table or an unknown path leaves `asset` empty, and
    // the request is answered with an error instead of a page.
    if (parsed.host == "localhost" && pages) asset = pages->serve(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // A page outside our windows gets the policy with no outside source at all.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WindowImpl* window = view ? window_of(view) : nullptr;
    // The policy combines the window's sources with the script hashes of this one asset.
    std::string policy = page_security_policy(window ? window->page_sources : PageSources{}, asset->script_hashes);
    std::string type = asset->content_type;
    finish_request(request, 200, type.c_str(), bytes_of(std::move(asset->bytes)),
                   {{"Cache-Control", "no-cache"}, {"Content-Security-Policy", policy}});
  }

  // On the command lane: plugins work with windows and dialogs, so their calls go back to the main
  // loop; the program's own commands run here, the long ones starting their tasks.
  bool route_call(Call call) {
    if (call.name.starts_with("plugin:")) {
      // The result is true as soon as the job is queued; a refusal is answered later, by
      // route_plugin_call(). The call is shared because a std::function must be copyable.
      auto shared = std::make_shared<Call>(std::move(call));
      run_on_main([this, shared] { route_plugin_call("main", std::move(*shared)); });
      return true;
    }
    return handler_ && handler_(app_, std::move(call));
  }

  void route_plugin_call(std::string_view window_label, Call call) {
    // The permissions and the registered plugins decide where the call goes. A refusal is sent
    // back as an error, so the page does not wait for nothing; a refused call without a responder
    // is dropped.
    auto target = plugin_command_of(context_.permissions, window_label, call.name,
                                    [this](std::string_view name) { return plugin(name) != nullptr; });
    if (!target) {
      if (call.responder) call.responder->respond(fail(target.error()));
      return;
    }
    plugin(target->plugin)->handle(*this, target->command, std::move(call));
  }

  AppContext context_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
  BlockingPool blocking_;
  AppHandle app_;
  // Declared before `ipc_`, which holds a plain pointer to it and so is destroyed first.
  std::unique_ptr<RawAnswers> raw_answers_;
  std::unique_ptr<IpcScheme> ipc_;
  // Declared last, so it ends first: no call runs while the rest is taken down.
  std::unique_ptr<CommandLane> lane_;
  WebKitWebContext* web_context_ = nullptr;
  GApplication* application_ = nullptr;
  std::vector<std::unique_ptr<WindowImpl>> windows_;
  // Stays false outside test builds, which also keeps the developer tools off.
  bool automation_ = false;
  bool asking_ = false;  // on the main loop
};

}  // namespace

// Made at once, because manage() adds to it before build().
ShellBuilder::ShellBuilder() : states_(std::make_shared<StateRegistry>()) {}

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler, LaneOf lanes) {
  handler_ = std::move(handler);
  lanes_ = std::move(lanes);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<std::unique_ptr<Shell>, ShellError> ShellBuilder::build(AppContext context) {
  // One recorded error is enough to refuse the build; the first is reported.
  if (!errors_.empty()) return std::unexpected(ShellError{errors_.front()});
  for (auto& service : core_service_plugins()) plugins_.push_back(std::move(service));
  // Moves the plugins, handlers and hook out of the builder, so a builder serves for one build. If
  // init() fails, the shell is destroyed on return.
  auto shell = std::make_unique<ShellImpl>(std::move(context), states_, std::move(plugins_), std::move(handler_),
                                           std::move(lanes_), std::move(setup_));
  if (auto ok = shell->init(); !ok) return std::unexpected(ShellError{ok.error()});
  return shell;
}

}  // namespace velmor
