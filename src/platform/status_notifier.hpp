// A status icon ("tray icon") where the desktop shows them: a StatusNotifierItem with its menu as
// com.canonical.dbusmenu, on the session bus. It registers with the desktop's
// org.kde.StatusNotifierWatcher, and again whenever a watcher appears (a panel that restarts); a
// desktop without one shows nothing, and nothing else changes. Lives on the main loop.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmor {

struct TrayMenuItem {
  int id = 0;  // above 0; the menu's root is 0
  std::string label;
};

struct TrayIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

struct TrayCallbacks {
  std::function<void()> activate;          // a click on the icon itself
  std::function<void(int id)> menu_item;   // a click on an item of its menu
};

class StatusNotifier {
 public:
  // `icon_name` is the icon theme's name of the program's icon, empty when it is not installed:
  // the icon then travels as pixels.
  StatusNotifier(GDBusConnection* connection, std::string id, std::string title, std::string icon_name, TrayIcon icon,
                 std::vector<TrayMenuItem> menu, TrayCallbacks callbacks);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Gives the item a new label (Play becomes Pause); the desktop hears of it at once.
  void relabel(int id, const std::string& label);
  // The name the item is known by on the bus, registered with the watcher.
  const std::string& bus_name() const { return bus_name_; }
  bool registered() const { return registered_; }

 private:
  static void on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                    GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                    GError** error, gpointer self);
  void register_with_watcher();
  GVariant* item_layout(const TrayMenuItem& item) const;
  GVariant* item_properties(const TrayMenuItem* item) const;
  GVariant* icon_pixmaps() const;

  GDBusConnection* connection_ = nullptr;
  std::string id_, title_, icon_name_;
  TrayIcon icon_;
  std::vector<TrayMenuItem> menu_;
  TrayCallbacks callbacks_;
  std::string bus_name_;
  std::uint32_t revision_ = 1;
  unsigned item_object_ = 0, menu_object_ = 0, name_owner_ = 0, watcher_watch_ = 0;
  bool registered_ = false;
  GDBusNodeInfo* item_info_ = nullptr;
  GDBusNodeInfo* menu_info_ = nullptr;
};

}  // namespace velmor
