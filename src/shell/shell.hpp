// Our web-view shell: one GTK main loop, windows holding one WebKit web view each, the asset scheme
// that serves the pages, the command bridge, events, managed states and plugins.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/call.hpp"
#include "shell/context.hpp"
#include "shell/navigation.hpp"
#include "shell/page_policy.hpp"
#include "shell/plugin.hpp"
#include "shell/window_geometry.hpp"

namespace velmor {

class Shell;

// The asset origin: our own scheme at host "localhost".
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetOrigin = "app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the asset origin, such as "index.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  Rgba background;
  // When off, dropped files reach the pages as drag-and-drop events and never turn into a
  // navigation to the file.
  bool shell_file_drop = true;
  std::function<bool(const NavigationUrl&)> on_navigation;
  // Asked when the user closes the window: true hides it and the program runs on; false (or none)
  // closes it, which ends the program.
  std::function<bool()> on_close_request;
  // Ctrl+Q, handled before the page sees the key.
  std::function<void()> on_quit_key;
  // Made but not shown: the program started at login runs with its window hidden.
  bool start_hidden = false;
  // Where the window's size, place and maximised state are kept across runs; none keeps nothing.
  std::filesystem::path geometry_file;
  // Where the window's pages may connect and load media and images from; the shell adds its own
  // loopback server of raw answers.
  PageSources page_sources;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual void unminimize() = 0;
  virtual void minimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  virtual std::string title() const = 0;
  virtual std::pair<int, int> inner_size() const = 0;
  virtual double scale_factor() const = 0;
};

using CommandHandler = std::function<bool(AppHandle&, Call)>;
using SetupHook = std::function<std::expected<void, std::string>(Shell&)>;
using SecondInstanceCallback =
    std::function<void(Shell&, const std::vector<std::string>& args, const std::string& cwd)>;

class Shell {
 public:
  virtual ~Shell() = default;
  virtual AppHandle& app() = 0;
  virtual const AppContext& context() const = 0;
  virtual std::expected<void, std::string> create_window(WindowConfig config) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual Plugin* plugin(std::string_view name) = 0;
  // Runs the main loop; returns only when the last window has closed, or at quit().
  virtual int run() = 0;
  // Ends the main loop; the window's place is kept first.
  virtual void quit() = 0;

  template <class P>
  P* plugin_as(std::string_view name) {
    return dynamic_cast<P*>(plugin(name));
  }
};

// Runs `job` on the main loop; from the main thread it still runs later, never re-entrantly.
void run_on_main(std::function<void()> job);

struct ShellError {
  std::string message;
};

class ShellBuilder {
 public:
  ShellBuilder();
  ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
  // A second state of one type is refused: the build then fails.
  template <ManagedState T>
  ShellBuilder& manage(std::shared_ptr<T> state) {
    if (!states_->add(std::move(state))) errors_.push_back("the state " + std::string(T::state_name) + " is registered twice");
    return *this;
  }
  // `lanes` names the command lane's lane of each command; without it every call runs in turn.
  ShellBuilder& invoke_handler(CommandHandler handler, LaneOf lanes = {});
  ShellBuilder& setup(SetupHook hook);
  std::expected<std::unique_ptr<Shell>, ShellError> build(AppContext context);

 private:
  std::shared_ptr<StateRegistry> states_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  LaneOf lanes_;
  SetupHook setup_;
  std::vector<std::string> errors_;
};

}  // namespace velmor
