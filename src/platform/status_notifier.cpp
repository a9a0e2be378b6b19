/*
 * Puts a tray icon and its flat menu on the session bus as two D-Bus objects, both served by
 * static callbacks that work on the StatusNotifier. The constructor exports the objects, asks for
 * a bus name and waits for the watcher; whenever that appears, the item is registered with it.
 * From then on the desktop drives: it reads properties, fetches the menu layout and reports
 * clicks, which end in the callbacks given at construction. Without a connection nothing is
 * exported and only the stored labels can change.
 */
#include "platform/status_notifier.hpp"

#include <unistd.h>

namespace velmor {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierMenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this text before they reach the handlers.
// A property added here also needs a branch in on_item_property that returns the type named here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="NewToolTip"/>
  </interface>
</node>)xml";

// The signatures here and the format strings in on_menu_call must agree: `g_variant_get` and
// `g_variant_new` rely on the format, so a changed argument has to be changed in both places.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  </interface>
</node>)xml";

}  // namespace

StatusNotifier::StatusNotifier(GDBusConnection* connection, std::string id, std::string title, std::string icon_name,
                               TrayIcon icon, std::vector<TrayMenuItem> menu, TrayCallbacks callbacks)
    : connection_(connection ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr),
      id_(std::move(id)),
      title_(std::move(title)),
      icon_name_(std::move(icon_name)),
      icon_(std::move(icon)),
      menu_(std::move(menu)),
      callbacks_(std::move(callbacks)) {
  // The destructor makes the same test, so an object without a bus has nothing to undo.
  if (!connection_) return;
  item_info_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  menu_info_ = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  static const GDBusInterfaceVTable item_table = {on_item_call, on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_table = {on_menu_call, on_menu_property, nullptr, {}};
  // Both objects are exported before the name is requested and the watcher is told, so a panel
  // that reacts at once finds them in place.
  item_object_ = g_dbus_connection_register_object(connection_, kItemPath, item_info_->interfaces[0], &item_table,
                                                   this, nullptr, nullptr);
  menu_object_ = g_dbus_connection_register_object(connection_, kMenuPath, menu_info_->interfaces[0], &menu_table,
                                                   this, nullptr, nullptr);
  // The bus name panels expect of an item; the watcher is told it.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // The process id keeps two running programs apart: process 4321 asks for
  // org.kde.StatusNotifierItem-4321-1. The fixed ending leaves room for one item per process.
  name_owner_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr);
  // The first callback runs when the watcher is already there and again when it comes back, for
  // instance after the panel restarted. A new watcher knows nothing of earlier registrations, so
  // the item has to be announced again.
  watcher_watch_ = g_bus_watch_name_on_connection(
      connection_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<StatusNotifier*>(self)->register_with_watcher();
      },
      [](GDBusConnection*, const char*, gpointer self) { static_cast<StatusNotifier*>(self)->registered_ = false; },
      this, nullptr);
}

StatusNotifier::~StatusNotifier() {
  if (!connection_) return;
  // The watch goes first, so a watcher that appears now starts no new registration; the connection
  // goes last, because the steps before it still use it.
  g_bus_unwatch_name(watcher_watch_);
  g_bus_unown_name(name_owner_);
  g_dbus_connection_unregister_object(connection_, item_object_);
  g_dbus_connection_unregister_object(connection_, menu_object_);
  g_dbus_node_info_unref(item_info_);
  g_dbus_node_info_unref(menu_info_);
  g_object_unref(connection_);
}

void StatusNotifier::register_with_watcher() {
  // The watcher gets the bus name, and panels look for the item at the standard path held in
  // kItemPath. If the watcher has left in the meantime, this call does not start it.
  g_dbus_connection_call(
      connection_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10'000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
          // Set on the answer and not on sending, so it tells that the watcher accepted the item.
          static_cast<StatusNotifier*>(self)->registered_ = true;
        } else {
          g_error_free(error);
        }
      },
      this);
}

// Changes the label of the first item that has this id and a different text, and tells the desktop
// about that one property. An unchanged label sends nothing, and an unknown id is ignored.
void StatusNotifier::relabel(int id, const std::string& label) {
  for (auto& item : menu_) {
    if (item.id != id || item.label == label) continue;
    // Stored before the signal goes out, so a desktop that asks back gets the new text.
    item.label = label;
    if (!connection_) return;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label.c_str()));
    g_variant_builder_add(&updated, "(ia{sv})", id, &props);
    // The second array names removed properties; nullptr makes it an empty one.
    g_dbus_connection_emit_signal(connection_, nullptr, kMenuPath, "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
    // The next GetLayout answer then carries a higher number than the one that had the old label.
    ++revision_;
    return;
  }
}

// Gives an array with one picture, or an empty one when the pixel data does not fit the size: an
// icon of 2 by 2 pixels needs 2 * 2 * 4 = 16 bytes.
GVariant* StatusNotifier::icon_pixmaps() const {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (icon_.width > 0 && icon_.rgba.size() == static_cast<std::size_t>(icon_.width * icon_.height * 4)) {
    // ARGB, 32 bits a pixel, in network byte order.
    std::vector<std::uint8_t> argb(icon_.rgba.size());
    for (std::size_t i = 0; i + 3 < icon_.rgba.size(); i += 4) {
      // Alpha moves from the last place to the first: the bytes 10, 20, 30, 255 become 255, 10,
      // 20, 30. Written byte by byte, the order does not depend on the machine's own.
      argb[i] = icon_.rgba[i + 3];
      argb[i + 1] = icon_.rgba[i];
      argb[i + 2] = icon_.rgba[i + 1];
      argb[i + 3] = icon_.rgba[i + 2];
    }
    // The variant gets its own copy of the pixels, so it may outlive `argb`.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", icon_.width, icon_.height, bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

// The values returned are floating and GDBus takes them over. A null answer must come with `error`
// set, as at the end.
GVariant* StatusNotifier::on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                           GError** error, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  std::string_view n(name);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(self->id_.c_str());
  if (n == "Title") return g_variant_new_string(self->title_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(self->icon_name_.c_str());
  if (n == "IconPixmap") return self->icon_pixmaps();
  if (n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
  if (n == "ToolTip") {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(sa(iiay)ss)", self->icon_name_.c_str(), &none, self->title_.c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

void StatusNotifier::on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  std::string_view m(method);
  // The item's methods all have an empty answer, so one reply serves them. It goes out before the
  // callback, so the desktop does not wait while the program acts, and it uses up the invocation:
  // no second reply may follow.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The menu is the desktop's to show on a right click; a scroll means nothing here.
  if ((m == "Activate" || m == "SecondaryActivate") && self->callbacks_.activate) self->callbacks_.activate();
}

// A null item stands for the menu's root, which is marked as having a submenu. The result is
// floating, so the caller must put it into a container or sink it.
GVariant* StatusNotifier::item_properties(const TrayMenuItem* item) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  if (!item) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item->label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// One entry as id, properties and children; the last are always empty because the menu has a
// single level. The @ in the format takes the finished dictionary as it is.
GVariant* StatusNotifier::item_layout(const TrayMenuItem& item) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  return g_variant_new("(i@a{sv}av)", item.id, item_properties(&item), &children);
}

GVariant* StatusNotifier::on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                           GError** error, gpointer) {
  std::string_view n(name);
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

// Id 0 is the root in this protocol, so entries need other ids: GetLayout and GetGroupProperties
// take 0 as the root before they search the menu.
void StatusNotifier::on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  std::string_view m(method);
  auto find = [self](int id) -> const TrayMenuItem* {
    for (const auto& item : self->menu_) {
      if (item.id == id) return &item;
    }
    return nullptr;
  };
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    // The wanted property names are skipped, here and in GetGroupProperties; the answers hold the
    // full set.
    g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
    GVariant* layout = nullptr;
    if (parent == 0) {
      GVariantBuilder children;
      g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
      // Depth 0 asks for the root alone. Other values, -1 for no limit included, get the entries
      // too, and as these have no children, one level is the whole tree.
      if (depth != 0) {
        for (const auto& item : self->menu_) g_variant_builder_add(&children, "v", self->item_layout(item));
      }
      layout = g_variant_new("(i@a{sv}av)", 0, self->item_properties(nullptr), &children);
    } else if (const TrayMenuItem* item = find(parent)) {
      layout = self->item_layout(*item);
    } else {
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No item %d",
                                                   parent);
    }
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, layout));
  }
  if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    // Ids that are not in the menu are left out without an error: asked for 1 and 99 with only
    // entry 1 present, the answer has one element.
    while (g_variant_iter_next(ids, "i", &id)) {
      if (id == 0) g_variant_builder_add(&out, "(i@a{sv})", 0, self->item_properties(nullptr));
      else if (const TrayMenuItem* item = find(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(item));
    }
    g_variant_iter_free(ids);
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    const TrayMenuItem* item = find(id);
    GVariant* value = nullptr;
    if (item) {
      // No container takes over this dictionary, so it is sunk into an owned reference and
      // released by hand after the lookup.
      GVariant* props = g_variant_ref_sink(self->item_properties(item));
      value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(props);
    }
    if (!value)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property");
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }
  if (m == "Event" || m == "EventGroup") {
    // Clicks are gathered here and acted on after the reply; other events are only acknowledged.
    std::vector<int> clicked;
    if (m == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      if (std::string_view(event) == "clicked") clicked.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      gint32 id = 0;
      const char* event = nullptr;
      GVariant* detail = nullptr;
      // `detail` is a new reference on each round and has to be dropped in the loop, while `event`
      // only points into the message.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &detail, nullptr)) {
        if (std::string_view(event) == "clicked") clicked.push_back(id);
        g_variant_unref(detail);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", nullptr));
    }
    // Answered first: the item's work may take the main loop a while (a window to show).
    for (int id : clicked) {
      // Only ids found in the menu reach the callback, so it need not expect others.
      if (find(id) && self->callbacks_.menu_item) self->callbacks_.menu_item(id);
    }
    return;
  }
  // Nothing has to be refreshed before the menu is shown, because `relabel` announces its changes
  // as they happen.
  if (m == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  if (m == "AboutToShowGroup")
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
}

}  // namespace velmor
