/*
 * Ties the program to the desktop session through a sleep inhibitor, a tray icon, an autostart
 * entry and the choice between hiding and closing. init loads the settings, then connects the bus
 * that the inhibitor and the tray are built on. The pages report playback through handle, which
 * updates playing_, the inhibitor and the tray label together; close_requested later reads
 * playing_ to decide whether to hide. Tray clicks either act on the window or the shell, or go to
 * the pages as events.
 */
#include "shell/plugins/desktop.hpp"

#include <gio/gio.h>

#include "bridge/decode.hpp"
#include "common/files.hpp"
#include "platform/autostart.hpp"
#include "platform/sleep_inhibitor.hpp"
#include "platform/status_notifier.hpp"

namespace velmor {
namespace {

constexpr const char* kBackgroundReason = "Velmor keeps playing and syncing your folders while its window is closed";

void answer(Call& call, CommandResult result) {
  if (call.responder) call.responder->respond(std::move(result));
}

// The form the pages see, with both settings; the file's form is made by desktop_settings_text.
Json settings_json(const DesktopSettings& settings) {
  return Json{{"keepPlaying", settings.keep_playing}, {"startAtLogin", settings.start_at_login}};
}

}  // namespace

DesktopSettings parse_desktop_settings(std::string_view text) {
  DesktopSettings out;
  // The last argument turns exceptions off: broken text gives a discarded value, which is not an
  // object, so the defaults are returned below.
  Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return out;
  // A value of another type, such as "yes" or 1, is passed over and keeps the default.
  if (auto it = json.find("keepPlaying"); it != json.end() && it->is_boolean()) out.keep_playing = it->get<bool>();
  return out;
}

std::string desktop_settings_text(const DesktopSettings& settings) {
  return Json{{"keepPlaying", settings.keep_playing}}.dump();
}

bool hides_on_close(const CloseContext& context) {
  // The setting alone doesn't hide the window: with keep_playing true but no music and no
  // background work, closing ends the program.
  return context.keep_playing && (context.playing || context.background_work);
}

DesktopPlugin::DesktopPlugin(DesktopOptions options) : options_(std::move(options)) {}

DesktopPlugin::~DesktopPlugin() {
  // The tray and the inhibitor were given bus_ without being handed its ownership here, so they go
  // before the reference is dropped.
  tray_.reset();
  inhibitor_.reset();
  if (bus_) g_object_unref(bus_);
}

std::expected<void, std::string> DesktopPlugin::init(Shell& shell) {
  shell_ = &shell;
  if (auto text = read_file(options_.settings_file)) settings_ = parse_desktop_settings(*text);
  const AppContext& context = shell.context();
  // Has to follow the parse, which replaces settings_ as a whole and would reset this flag to
  // false.
  settings_.start_at_login = autostart_on(context.config.identifier);
  // Without a session bus nothing is inhibited and there is no tray icon; the rest works.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  inhibitor_ = std::make_unique<SleepInhibitor>(bus_, context.config.identifier);
  TrayIcon icon{.width = context.icon.width, .height = context.icon.height, .rgba = context.icon.rgba};
  // The callbacks capture this, so the tray must not outlive the plugin. The label "Play" agrees
  // with playing_, which starts as false.
  tray_ = std::make_unique<StatusNotifier>(
      bus_, context.config.identifier, context.config.product_name, options_.icon_name, std::move(icon),
      std::vector<TrayMenuItem>{{kShow, "Show"}, {kPlayPause, "Play"}, {kNext, "Next"}, {kQuit, "Quit"}},
      TrayCallbacks{.activate = [this] { show_window(); }, .menu_item = [this](int id) { tray_item(id); }});
  return {};
}

void DesktopPlugin::tray_item(int id) {
  switch (id) {
    case kShow:
      return show_window();
    case kPlayPause:
      // Only asks the pages to toggle. playing_ and the label change when the pages report back
      // with the "playing" command.
      return shell_->app().events->emit("desktop://media", Json{{"action", "playpause"}});
    case kNext:
      return shell_->app().events->emit("desktop://media", Json{{"action", "next"}});
    case kQuit:
      return quit();
    default:
      return;
  }
}

// Needs init to have run, as it uses the inhibitor and the tray without a check.
void DesktopPlugin::set_playing(bool playing) {
  playing_ = playing;
  if (playing) inhibitor_->hold(std::string(kInhibitReason));
  else inhibitor_->release();
  tray_->relabel(kPlayPause, playing ? "Pause" : "Play");
}

bool DesktopPlugin::close_requested() {
  // The function may be left empty, so it is tested before the call; it is asked anew at each
  // close because the work can start or end in between.
  bool background = options_.background_work && options_.background_work();
  bool hide = hides_on_close({.keep_playing = settings_.keep_playing, .playing = playing_, .background_work = background});
  if (hide) request_background(bus_, kBackgroundReason);
  return hide;
}

void DesktopPlugin::show_window() {
  // Null until init has run; a main window that is gone is passed over as well.
  if (!shell_) return;
  if (Window* main = shell_->window("main")) {
    main->show();
    main->unminimize();
    main->focus();
  }
}

void DesktopPlugin::quit() {
  if (inhibitor_) inhibitor_->release_now();
  if (shell_) shell_->quit();
}

std::expected<void, std::string> DesktopPlugin::save(const DesktopSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(options_.settings_file.parent_path(), ec);
  // The result of creating the folder isn't checked above, because a folder that is still missing
  // makes this write fail.
  if (!write_file_atomically(options_.settings_file, desktop_settings_text(settings)))
    return std::unexpected(std::string("Couldn't save the setting. Please try again."));
  return {};
}

void DesktopPlugin::handle(Shell& shell, std::string_view command, Call call) {
  const Json args = call.json() ? *call.json() : Json::object();
  Fields f(args);
  auto invalid = [&] { return fail("Argument of plugin:desktop|" + std::string(command) + " is invalid: " + *f.error()); };
  if (command == "settings") return answer(call, ok_json(settings_json(settings_)));
  if (command == "playing") {
    auto playing = f.get<bool>("playing");
    if (f.error()) return answer(call, invalid());
    set_playing(playing);
    return answer(call, ok_null());
  }
  if (command == "set_settings") {
    // Both are optional, so a page can send just the setting it changes.
    auto keep = f.get<std::optional<bool>>("keepPlaying");
    auto login = f.get<std::optional<bool>>("startAtLogin");
    if (f.error()) return answer(call, invalid());
    // Each change is kept as soon as it is made, so a failure of the second leaves the first.
    if (keep && *keep != settings_.keep_playing) {
      // Saves a changed copy first and updates settings_ only on success, so a failed write leaves
      // memory and file in agreement.
      DesktopSettings next = settings_;
      next.keep_playing = *keep;
      if (auto saved = save(next); !saved) return answer(call, fail(saved.error()));
      settings_.keep_playing = *keep;
    }
    if (login && *login != settings_.start_at_login) {
      const AppConfig& config = shell.context().config;
      // The system entry is changed before the flag, for the same reason as above; an unchanged
      // value never gets here.
      if (auto set = set_autostart(*login, options_.executable, config.product_name, config.identifier); !set)
        return answer(call, fail(set.error()));
      settings_.start_at_login = *login;
    }
    // Returns both settings as they now stand, including one the call didn't mention.
    return answer(call, ok_json(settings_json(settings_)));
  }
  answer(call, fail("Command plugin:desktop|" + std::string(command) + " not found"));
}

}  // namespace velmor
