// The program's start-up and the callbacks it hands to the shell.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/dirs.hpp"
#include "shell/context.hpp"
#include "shell/navigation.hpp"
#include "shell/shell.hpp"

namespace velmor {

// The process entry's only call. Never returns: the event loop ends the process.
[[noreturn]] void run();

// What start-up says, after "error while running Velmor: ", when the program's folders could not
// be made private.
std::string private_folder_error_text(const PrivateFolderError& error);

// Builds the configuration, identity, icon, the window's grant and the page table. Runs once, on
// start-up's 8 MiB context thread.
std::expected<AppContext, std::string> build_app_context();

// Runs once when the event loop is ready: starts the playback server, then opens "main".
std::expected<void, std::string> setup_app(Shell& shell);

struct NavigationDecision {
  bool allow = false;
  bool hand_to_opener = false;
};
// The window's policy: our own pages stay in the web view, and blob: and data: navigations go on
// (downloads; their documents never reach the main frame); web, mail and telephone links that the
// user followed go to the system; everything else is refused silently.
NavigationDecision navigation_decision(const NavigationUrl& url);
bool allow_navigation(Shell& shell, const NavigationUrl& url);

void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

// Whether this is the program built in its build folder (not an installed one), and whether it
// was started to run with its window hidden (at login).
bool runs_from_build_folder();
bool starts_hidden(const std::vector<std::string>& args);

}  // namespace velmor
