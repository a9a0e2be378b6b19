/*
 * Checks the sleep inhibitor against a pretend desktop on a private message bus. The fixture opens
 * two connections, one for the desktop and one for the inhibitor, so calls cross the bus as they
 * would between two programs. Both sides are served by the default main loop on the test's own
 * thread, so nothing is answered unless a test runs that loop with until() or settle(). The
 * desktop logs the calls it gets, and the tests compare that log with the exact calls expected.
 */
#include "platform/sleep_inhibitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velmor {
namespace {

// A desktop on a private session bus: the portal's Inhibit (and its request objects' Close), and
// the session manager's Inhibit and Uninhibit, each writing down the calls it gets.
class FakeDesktop {
 public:
  // The flags choose which services exist on the bus, so a test can leave either one out. The
  // names are requested asynchronously and are not yet owned when this returns, which is why tests
  // call settle() before making an inhibitor.
  FakeDesktop(GDBusConnection* bus, bool portal, bool session_manager) : bus_(bus) {
    if (portal) {
      serve("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalXml);
    }
    if (session_manager) serve("org.gnome.SessionManager", "/org/gnome/SessionManager", kSessionManagerXml);
  }
  // The registrations carry a pointer to this object, so they must end before it does. The
  // connection is borrowed and stays open.
  ~FakeDesktop() {
    for (unsigned id : objects_) g_dbus_connection_unregister_object(bus_, id);
    for (unsigned id : names_) g_bus_unown_name(id);
    for (auto* info : infos_) g_dbus_node_info_unref(info);
  }

  // In order of arrival, each as interface.method, arguments, then "@" and the object path. A call
  // is logged on arrival, even when its answer is held back.
  std::vector<std::string> calls;
  // How many answers are held back: a desktop slow to answer.
  bool hold_answers = false;
  // Answers not yet sent. Each one completes its call when run, so it may be run once only.
  std::vector<std::function<void()>> held;

 private:
  // The order of the interfaces matters: serve() puts the first at the service's own path and the
  // second at the request path.
  static constexpr const char* kPortalXml = R"xml(<node>
    <interface name="org.freedesktop.portal.Inhibit">
      <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    </interface>
    <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
  </node>)xml";
  static constexpr const char* kSessionManagerXml = R"xml(<node>
    <interface name="org.gnome.SessionManager">
      <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
        <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
      <method name="Uninhibit"><arg type="u" direction="in"/></method>
    </interface>
  </node>)xml";

  void serve(const char* name, const char* path, const char* xml) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    infos_.push_back(info);
    static const GDBusInterfaceVTable table = {on_call, nullptr, nullptr, {}};
    objects_.push_back(g_dbus_connection_register_object(bus_, path, info->interfaces[0], &table, this, nullptr, nullptr));
    // The interface array ends in null, so this is null for the session manager, which has a
    // single interface.
    if (info->interfaces[1]) {
      // Request objects live under the portal's request path; one registration for the test's one.
      objects_.push_back(g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop/request/1/t",
                                                           info->interfaces[1], &table, this, nullptr, nullptr));
    }
    // The name comes after the objects, so a caller that sees the name finds them already there.
    names_.push_back(g_bus_own_name_on_connection(bus_, name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                                  nullptr));
  }

  static void on_call(GDBusConnection*, const char*, const char* path, const char* interface, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeDesktop*>(data);
    gchar* args = g_variant_print(parameters, FALSE);
    self->calls.push_back(std::string(interface) + "." + method + " " + args + " @" + path);
    g_free(args);
    std::string m(method), i(interface);
    // Stays null for Close and Uninhibit, which return no values; GDBus then sends an empty
    // answer.
    GVariant* reply = nullptr;
    // The handle must be the path where serve() registered the request object, or the later Close
    // would reach nothing.
    if (i == "org.freedesktop.portal.Inhibit") reply = g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1/t");
    else if (i == "org.gnome.SessionManager" && m == "Inhibit") reply = g_variant_new("(u)", 77u);
    // Captures plain pointers by value, so the answer can still be sent after on_call has
    // returned.
    auto answer = [invocation, reply] { g_dbus_method_invocation_return_value(invocation, reply); };
    if (self->hold_answers) self->held.push_back(answer);
    else answer();
  }

  GDBusConnection* bus_;
  std::vector<unsigned> objects_, names_;
  std::vector<GDBusNodeInfo*> infos_;
};

class SleepInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    desktop_side_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_),
                                                           static_cast<GDBusConnectionFlags>(
                                                               G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                           nullptr, nullptr, nullptr);
    program_side_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_),
                                                           static_cast<GDBusConnectionFlags>(
                                                               G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                           nullptr, nullptr, nullptr);
    ASSERT_NE(desktop_side_, nullptr);
    ASSERT_NE(program_side_, nullptr);
  }
  // Both connections are dropped before the bus they run on is stopped.
  void TearDown() override {
    g_object_unref(program_side_);
    g_object_unref(desktop_side_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Runs the main loop until `done`, or a few seconds.
  static bool until(const std::function<bool()>& done) {
    // The iteration does not block, so the deadline is checked on each turn even when no event
    // comes.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    // Asked once more, so a condition met on the last turn still counts.
    return done();
  }
  // Lets calls in flight arrive.
  static void settle() {
    // A fixed wait for cases with no condition to watch: a name being taken, or proof that no
    // further call comes.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* desktop_side_ = nullptr;
  GDBusConnection* program_side_ = nullptr;
};

// Compared as text, so these must match what g_variant_print writes, quotes and angle brackets
// included.
constexpr const char* kPortalHold =
    "org.freedesktop.portal.Inhibit.Inhibit ('', 4, {'reason': <'Playing music'>}) @/org/freedesktop/portal/desktop";
constexpr const char* kPortalRelease = "org.freedesktop.portal.Request.Close () @/org/freedesktop/portal/desktop/request/1/t";

// Both services are present, yet the log may show the portal alone. Two holds and two releases
// must give one call each; the settle() after the second call leaves time for a surplus one to
// show up.
TEST_F(SleepInhibitorTest, HoldsThroughThePortalOnceAndReleasesItsRequest) {
  FakeDesktop desktop(desktop_side_, true, true);
  settle();
  SleepInhibitor inhibitor(program_side_, "app.velmor.desktop");
  inhibitor.hold("Playing music");
  inhibitor.hold("Playing music");
  ASSERT_TRUE(until([&] { return inhibitor.held(); }));
  EXPECT_EQ(inhibitor.held_by(), "org.freedesktop.portal.Inhibit");
  inhibitor.release();
  inhibitor.release();
  ASSERT_TRUE(until([&] { return desktop.calls.size() == 2; }));
  settle();
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{kPortalHold, kPortalRelease}));
  EXPECT_FALSE(inhibitor.held());
}

// The number 77 that the pretend session manager returns from Inhibit must come back in Uninhibit,
// which shows that the inhibitor kept it.
TEST_F(SleepInhibitorTest, FallsBackToTheSessionManagerWithoutAPortal) {
  FakeDesktop desktop(desktop_side_, false, true);
  settle();
  SleepInhibitor inhibitor(program_side_, "app.velmor.desktop");
  inhibitor.hold("Playing music");
  ASSERT_TRUE(until([&] { return inhibitor.held(); }));
  EXPECT_EQ(inhibitor.held_by(), "org.gnome.SessionManager");
  // At quit: released at once (the desktop here answers only once the test's loop runs again).
  inhibitor.release_now();
  // Checked before the loop runs again, so the state must change without waiting for an answer.
  EXPECT_FALSE(inhibitor.held());
  ASSERT_TRUE(until([&] { return desktop.calls.size() == 2; }));
  EXPECT_EQ(desktop.calls,
            (std::vector<std::string>{
                "org.gnome.SessionManager.Inhibit ('app.velmor.desktop', 0, 'Playing music', 4) @/org/gnome/SessionManager",
                "org.gnome.SessionManager.Uninhibit (77,) @/org/gnome/SessionManager"}));
}

// The request path to close is known only from the portal's answer. A release made earlier has to
// be remembered and sent once the path arrives.
TEST_F(SleepInhibitorTest, AReleaseBeforeTheDesktopAnsweredIsCarriedOutWhenItAnswers) {
  FakeDesktop desktop(desktop_side_, true, false);
  settle();
  SleepInhibitor inhibitor(program_side_, "app.velmor.desktop");
  desktop.hold_answers = true;
  inhibitor.hold("Playing music");
  ASSERT_TRUE(until([&] { return desktop.held.size() == 1; }));
  inhibitor.release();
  // Turned off before the kept answer goes out, so that the Close which follows is answered
  // directly.
  desktop.hold_answers = false;
  desktop.held.front()();
  ASSERT_TRUE(until([&] { return desktop.calls.size() == 2; }));
  EXPECT_EQ(desktop.calls.back(), kPortalRelease);
  EXPECT_FALSE(inhibitor.held());
}

TEST_F(SleepInhibitorTest, NothingAnsweringHoldsNothingAndAnEndedProgramReleases) {
  {
    SleepInhibitor inhibitor(program_side_, "app.velmor.desktop");
    inhibitor.hold("Playing music");
    // Gives the attempts time to fail; neither service has an owner on this bus yet.
    settle();
    EXPECT_FALSE(inhibitor.held());
  }
  FakeDesktop desktop(desktop_side_, true, false);
  settle();
  {
    SleepInhibitor inhibitor(program_side_, "app.velmor.desktop");
    inhibitor.hold("Playing music");
    ASSERT_TRUE(until([&] { return inhibitor.held(); }));
  }
  // The inhibitor went out of scope without release(), so the second call comes from its
  // destructor.
  ASSERT_TRUE(until([&] { return desktop.calls.size() == 2; }));
  EXPECT_EQ(desktop.calls.back(), kPortalRelease);
}

}  // namespace
}  // namespace velmor
