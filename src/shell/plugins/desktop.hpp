// Velmor at home on the desktop: no suspend while music plays, playing on with the window closed,
// the tray icon, starting at login and Quit. The pages tell it whether music plays
// ("plugin:desktop|playing") and read and change its two settings; the tray's Play/Pause and
// Next reach the player as the event "desktop://media".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace velmor {

class SleepInhibitor;
class StatusNotifier;

struct DesktopSettings {
  bool keep_playing = true;     // "Keep playing when the window is closed"
  bool start_at_login = false;  // "Start Velmor when I log in"
};

// The settings file's form, {"keepPlaying": bool}; a missing or damaged file gives the defaults.
// Starting at login is not in it: the autostart entry itself says so.
DesktopSettings parse_desktop_settings(std::string_view text);
std::string desktop_settings_text(const DesktopSettings& settings);

struct CloseContext {
  bool keep_playing = true;
  bool playing = false;
  bool background_work = false;
};
// Whether closing the window hides it rather than ends the program.
bool hides_on_close(const CloseContext& context);

inline constexpr std::string_view kInhibitReason = "Playing music";

struct DesktopOptions {
  std::filesystem::path settings_file;
  std::filesystem::path executable;  // what the autostart entry starts
  std::string icon_name;             // the installed icon's name, empty when not installed
  // Work that goes on with the window closed, besides music (folder sync watching folders).
  std::function<bool()> background_work;
};

class DesktopPlugin final : public Plugin {
 public:
  explicit DesktopPlugin(DesktopOptions options);
  ~DesktopPlugin() override;

  std::string_view name() const override { return "desktop"; }
  std::expected<void, std::string> init(Shell& shell) override;
  void handle(Shell& shell, std::string_view command, Call call) override;

  // The window's close button: true when the window hides and the program goes on.
  bool close_requested();
  // Shows the main window as it was left.
  void show_window();
  // Ends the program: what is held is released first.
  void quit();

  // The tray menu's items.
  enum TrayItem : int { kShow = 1, kPlayPause = 2, kNext = 3, kQuit = 4 };

 private:
  void set_playing(bool playing);
  std::expected<void, std::string> save(const DesktopSettings& settings);
  void tray_item(int id);

  DesktopOptions options_;
  Shell* shell_ = nullptr;
  DesktopSettings settings_;
  bool playing_ = false;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<SleepInhibitor> inhibitor_;
  std::unique_ptr<StatusNotifier> tray_;
};

}  // namespace velmor
