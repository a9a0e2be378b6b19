/*
 * Runs a small state machine over asynchronous D-Bus calls: idle, asking, held. `hold` starts with
 * the first interface, a refusal moves on to the next, and a grant records who gave it and the
 * handle or cookie needed to undo it. What is wanted is kept apart from the phase, so a hold or
 * release during a call only changes the wish, and the answer then settles it. The state is shared
 * with calls in flight, so it can outlive the inhibitor.
 */
#include "platform/sleep_inhibitor.hpp"

#include <cstdint>

namespace velmor {
namespace {

struct Interface {
  const char* service;
  const char* path;
  const char* name;
};

// In the order they are asked.
constexpr Interface kInterfaces[] = {
    {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit"},
    {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
};
// Positions in kInterfaces: `which` and `granted_by` index that table and are compared with these,
// so the order of the two must stay the same.
constexpr int kPortal = 0, kSessionManager = 1, kScreenSaver = 2;
constexpr int kInterfaceCount = 3;
constexpr int kCallMillis = 10'000;

enum class Phase : std::uint8_t { idle, asking, held };

}  // namespace

struct SleepInhibitor::State {
  ~State() {
    if (connection) g_object_unref(connection);
  }
  GDBusConnection* connection = nullptr;
  std::string app_id;
  std::string reason;
  bool wanted = false;
  Phase phase = Phase::idle;
  // An index into kInterfaces while the phase is held, otherwise -1 and not to be used as one.
  int granted_by = -1;
  std::string handle;        // the portal's request object
  std::uint32_t cookie = 0;  // the session manager's or screen saver's
};

namespace {

using State = SleepInhibitor::State;

// Builds a floating variant, which the D-Bus call takes over. The portal wants the reason in its
// option map, the other two as a plain argument, and the screen saver's call has no place for the
// suspend flag.
GVariant* inhibit_arguments(const State& state, int which) {
  if (which == kPortal) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(state.reason.c_str()));
    return g_variant_new("(sua{sv})", "", kInhibitSuspend, &options);
  }
  if (which == kSessionManager)
    return g_variant_new("(susu)", state.app_id.c_str(), 0u, state.reason.c_str(), kInhibitSuspend);
  return g_variant_new("(ss)", state.app_id.c_str(), state.reason.c_str());
}

// The release call for what `state` holds, its arguments and method.
struct ReleaseCall {
  const char* interface;
  const char* method;
  GVariant* arguments;
};

// Needs a granted hold. With the session manager and cookie 7 this gives Uninhibit with (7); the
// screen saver spells its method UnInhibit, and D-Bus names are case-sensitive.
ReleaseCall release_call(const State& state) {
  if (state.granted_by == kPortal) return {"org.freedesktop.portal.Request", "Close", g_variant_new("()")};
  if (state.granted_by == kSessionManager) return {"org.gnome.SessionManager", "Uninhibit", g_variant_new("(u)", state.cookie)};
  return {"org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", state.cookie)};
}

// The portal's hold is closed on the request object it returned, the others at the path where they
// were asked. The pointer may lead into `state.handle`, so it is good only until that changes.
const char* release_path(const State& state) {
  return state.granted_by == kPortal ? state.handle.c_str() : kInterfaces[state.granted_by].path;
}

// Call only in the held phase. The release is sent without waiting for an outcome, and the state
// is idle at once, so a following hold can ask again. The handle is cleared after the call because
// the call still reads it.
void drop(State& state) {
  ReleaseCall call = release_call(state);
  g_dbus_connection_call(state.connection, kInterfaces[state.granted_by].service, release_path(state), call.interface,
                         call.method, call.arguments, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMillis, nullptr,
                         nullptr, nullptr);
  state.phase = Phase::idle;
  state.granted_by = -1;
  state.handle.clear();
  state.cookie = 0;
}

struct Asking {
  std::shared_ptr<State> state;
  int which;
};

void ask(std::shared_ptr<State> state, int which);

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back what `ask` allocated, so both it and its share of the state are let go on every way
  // out.
  std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  State& state = *asking->state;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_error_free(error);
    // Not there, or it refused: the next interface is asked, while the hold is still wanted.
    if (state.wanted && asking->which + 1 < kInterfaceCount) return ask(asking->state, asking->which + 1);
    // Reached when the last interface refused or the hold was released meanwhile. In the first
    // case `wanted` stays true, and a later `hold` starts over at the portal.
    state.phase = Phase::idle;
    return;
  }
  state.phase = Phase::held;
  state.granted_by = asking->which;
  if (asking->which == kPortal) {
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    state.handle = handle;
  } else {
    g_variant_get(reply, "(u)", &state.cookie);
  }
  g_variant_unref(reply);
  // Released while the desktop was answering.
  if (!state.wanted) drop(state);
}

void ask(std::shared_ptr<State> state, int which) {
  state->phase = Phase::asking;
  const Interface& to = kInterfaces[which];
  // GDBus turns a reply of another type into an error, so `answered` can unpack the reply without
  // checking it.
  const GVariantType* reply = which == kPortal ? G_VARIANT_TYPE("(o)") : G_VARIANT_TYPE("(u)");
  GVariant* arguments = inhibit_arguments(*state, which);
  g_dbus_connection_call(state->connection, to.service, to.path, to.name, "Inhibit", arguments, reply,
                         G_DBUS_CALL_FLAGS_NONE, kCallMillis, nullptr, answered, new Asking{state, which});
}

}  // namespace

SleepInhibitor::SleepInhibitor(GDBusConnection* connection, std::string app_id) : state_(std::make_shared<State>()) {
  state_->connection = connection ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr;
  state_->app_id = std::move(app_id);
}

SleepInhibitor::~SleepInhibitor() {
  // Calls still out keep the state, and the connection with it, until they are answered.
  state_->wanted = false;
  if (state_->phase == Phase::held) drop(*state_);
}

void SleepInhibitor::hold(const std::string& reason) {
  state_->wanted = true;
  state_->reason = reason;
  // While asking or held, a new reason is only stored: a call already sent keeps the old one, and
  // the next `ask` uses the new.
  if (state_->connection && state_->phase == Phase::idle) ask(state_, kPortal);
}

void SleepInhibitor::release() {
  state_->wanted = false;
  if (state_->phase == Phase::held) drop(*state_);
}

void SleepInhibitor::release_now() {
  state_->wanted = false;
  if (state_->phase != Phase::held) return;
  State& state = *state_;
  ReleaseCall call = release_call(state);
  // Blocks for at most 1000 ms, whereas `drop` returns at once and its message could still be
  // unsent when the process ends.
  GVariant* reply = g_dbus_connection_call_sync(state.connection, kInterfaces[state.granted_by].service,
                                                release_path(state), call.interface, call.method, call.arguments,
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  state.phase = Phase::idle;
  state.granted_by = -1;
}

bool SleepInhibitor::wanted() const { return state_->wanted; }
bool SleepInhibitor::held() const { return state_->phase == Phase::held; }
std::string SleepInhibitor::held_by() const {
  return state_->phase == Phase::held ? kInterfaces[state_->granted_by].name : "";
}

void request_background(GDBusConnection* connection, const std::string& reason) {
  static bool asked = false;
  if (!connection || asked) return;
  // Set before the call goes out, so a refused request is not repeated. A call without a
  // connection returns earlier and leaves the one request still to be made.
  asked = true;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason.c_str()));
  // Starting at login is the program's own autostart entry, which the user switches in Settings.
  g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(FALSE));
  g_dbus_connection_call(connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Background", "RequestBackground",
                         g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                         kCallMillis, nullptr, nullptr, nullptr);
}

}  // namespace velmor
