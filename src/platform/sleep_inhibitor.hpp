// Keeps the computer from suspending while music plays. Asks the desktop portal
// (org.freedesktop.portal.Inhibit), or where there is none the session manager
// (org.gnome.SessionManager), or else the screen saver (org.freedesktop.ScreenSaver), in that
// order, over the session bus. Lives on the main loop: every call and answer is handled there, and
// a release that comes before the desktop answered a hold is carried out when the answer comes.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace velmor {

// What is held, in the portal's flags: suspend only, so the screen may still blank and lock.
inline constexpr unsigned kInhibitSuspend = 4;

class SleepInhibitor {
 public:
  // `connection` is the session bus (none: nothing is ever held); `app_id` names the program to
  // the session manager and the screen saver.
  SleepInhibitor(GDBusConnection* connection, std::string app_id);
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Both may be called any number of times; only a change of what is wanted goes to the desktop.
  void hold(const std::string& reason);
  void release();
  // At quit: releases what is held and waits a moment for the desktop to hear it.
  void release_now();

  bool wanted() const;
  // Whether the desktop granted a hold that has not been released; the interface that granted it.
  bool held() const;
  std::string held_by() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Asks the desktop portal to let the program run on with its window closed
// (org.freedesktop.portal.Background), once per run; a desktop without the portal is not asked.
void request_background(GDBusConnection* connection, const std::string& reason);

}  // namespace velmor
