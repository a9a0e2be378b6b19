/*
 * Plays the panel's side of a tray icon on a private message bus. The fixture can offer a watcher,
 * which records the items that register, and ask() then calls an item's menu and activation
 * methods as a panel would. Panel and tray use separate connections but share the default main
 * loop on one thread, so every wait has to run that loop. The tests cover registration, menu
 * contents, relabelling, clicks and a panel that appears late.
 */
#include "platform/status_notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace {

// A panel on a private session bus: the watcher items register with, and calls on the item.
class StatusNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    panel_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_), flags, nullptr, nullptr, nullptr);
    program_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_), flags, nullptr, nullptr, nullptr);
    ASSERT_NE(panel_, nullptr);
    ASSERT_NE(program_, nullptr);
  }
  // A set watcher_info_ means that start_watcher() ran; without it there is no object or name to
  // give back.
  void TearDown() override {
    if (watcher_info_) {
      g_dbus_connection_unregister_object(panel_, watcher_object_);
      g_bus_unown_name(watcher_name_);
      g_dbus_node_info_unref(watcher_info_);
    }
    g_object_unref(program_);
    g_object_unref(panel_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Kept out of SetUp so that a test can create the tray before any panel exists. Call it at most
  // once per test, since the ids TearDown needs are held in single fields.
  void start_watcher() {
    watcher_info_ = g_dbus_node_info_new_for_xml(
        R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
          <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
        </interface></node>)xml",
        nullptr);
    // GDBus takes plain function pointers, so the handler captures nothing and gets the fixture
    // through the user data.
    static const GDBusInterfaceVTable table = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          const char* item = nullptr;
          // "&s" lends a pointer into the parameters; push_back copies the text into a string
          // before they go away.
          g_variant_get(parameters, "(&s)", &item);
          static_cast<StatusNotifierTest*>(self)->registered_.push_back(item);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    watcher_object_ = g_dbus_connection_register_object(panel_, "/StatusNotifierWatcher", watcher_info_->interfaces[0],
                                                        &table, this, nullptr, nullptr);
    watcher_name_ = g_bus_own_name_on_connection(panel_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr);
  }

  static bool until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    return done();
  }

  // A call from the panel to the item, answered while the main loop runs.
  GVariant* ask(const std::string& item, const char* path, const char* interface, const char* method, GVariant* args) {
    GVariant* reply = nullptr;
    bool done = false;
    // The callback gets a single pointer, so this carries both places to write to. It is allocated
    // per call, and the callback frees it through the unique_ptr.
    struct Wait {
      GVariant** reply;
      bool* done;
    };
    g_dbus_connection_call(
        panel_, item.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Wait> wait(static_cast<Wait*>(data));
          *wait->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *wait->done = true;
        },
        new Wait{&reply, &done});
    until([&] { return done; });
    return reply;
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* panel_ = nullptr;
  GDBusConnection* program_ = nullptr;
  GDBusNodeInfo* watcher_info_ = nullptr;
  unsigned watcher_object_ = 0, watcher_name_ = 0;
  std::vector<std::string> registered_;
};

TEST_F(StatusNotifierTest, RegistersWithThePanelAndRunsItsMenu) {
  start_watcher();
  std::vector<int> clicked;
  int activated = 0;
  // One pixel of four bytes, matching width 1 × height 1 × 4. The numbers beside the labels are
  // the ids that later calls use.
  StatusNotifier tray(program_, "app.velmor.desktop", "Velmor", "", TrayIcon{.width = 1, .height = 1, .rgba = {1, 2, 3, 4}},
                      {{1, "Show"}, {2, "Play"}, {3, "Next"}, {4, "Quit"}},
                      {.activate = [&] { ++activated; }, .menu_item = [&](int id) { clicked.push_back(id); }});
  ASSERT_TRUE(until([&] { return tray.registered(); }));
  // Comparing the whole list also shows that the item registered exactly once, under its own bus
  // name.
  EXPECT_EQ(registered_, std::vector<std::string>{tray.bus_name()});

  // Asks from entry 0 with depth -1 and an empty list of property names. "@as" takes the
  // ready-made array.
  GVariant* layout = ask(tray.bus_name(), "/StatusNotifierMenu", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  gchar* text = g_variant_print(layout, FALSE);
  std::string printed(text);
  g_free(text);
  g_variant_unref(layout);
  // The quotes belong to the search, so a label has to be a whole string in the printed reply, not
  // part of another.
  for (const char* label : {"'Show'", "'Play'", "'Next'", "'Quit'"}) EXPECT_NE(printed.find(label), std::string::npos) << printed;

  // Addressed by id 2, the "Play" entry; asking the item again shows that it serves the new text.
  tray.relabel(2, "Pause");
  GVariant* label = ask(tray.bus_name(), "/StatusNotifierMenu", "com.canonical.dbusmenu", "GetProperty",
                        g_variant_new("(is)", 2, "label"));
  ASSERT_NE(label, nullptr);
  GVariant* value = nullptr;
  // "(v)" hands out a new reference to the inner value, so both it and the reply are released
  // below.
  g_variant_get(label, "(v)", &value);
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "Pause");
  g_variant_unref(value);
  g_variant_unref(label);

  // No entry has id 99. Its reply may be an error or not, as null is accepted here; what counts is
  // that the callback runs for 3 and 4 alone.
  for (int id : {3, 99, 4}) {
    GVariant* done = ask(tray.bus_name(), "/StatusNotifierMenu", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (done) g_variant_unref(done);
  }
  EXPECT_EQ(clicked, (std::vector<int>{3, 4}));
  GVariant* done = ask(tray.bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 0, 0));
  if (done) g_variant_unref(done);
  EXPECT_EQ(activated, 1);
}

TEST_F(StatusNotifierTest, WithoutAPanelNothingRegistersAndAPanelLaterIsFound) {
  StatusNotifier tray(program_, "app.velmor.desktop", "Velmor", "app.velmor.desktop", {}, {{1, "Show"}}, {});
  // There is no event to wait for when nothing should happen, so the loop simply runs for 300 ms.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(tray.registered());
  start_watcher();
  // The tray is not touched after the watcher starts, so it has to notice the new panel by itself.
  EXPECT_TRUE(until([&] { return tray.registered(); }));
}

}  // namespace
}  // namespace velmor
