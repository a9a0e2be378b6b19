/*
 * Turns starting at login on and off by writing or deleting one desktop entry per app id. Writing,
 * removing and the check for being on take the path from the same function, so they agree on the
 * file. The file itself is the only state: nothing is remembered between calls.
 */
#include "platform/autostart.hpp"

#include <sys/stat.h>

#include "common/files.hpp"
#include "platform/dirs.hpp"

namespace velmor {

std::filesystem::path autostart_entry_path(std::string_view app_id) {
  return xdg_config_home() / "autostart" / (std::string(app_id) + ".desktop");
}

std::string autostart_entry(const std::filesystem::path& executable, std::string_view name, std::string_view app_id) {
  // Exec quotes the path, and escapes what the desktop entry format reserves inside quotes.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    quoted += c;
    // A percent sign starts a field code in Exec, so a folder `50%` is written as `50%%`.
    if (c == '%') quoted += '%';
  }
  quoted += "\"";
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + quoted + " " +
         std::string(kStartHidden) + "\nIcon=" + std::string(app_id) +
         "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> set_autostart(bool on, const std::filesystem::path& executable, std::string_view name,
                                               std::string_view app_id) {
  auto path = autostart_entry_path(app_id);
  std::error_code ec;
  if (!on) {
    // Removing an entry that isn't there is no error, so turning off twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected("Couldn't remove " + path.string() + ": " + ec.message());
    return {};
  }
  // The session has its own working folder, so a relative path could not be relied on there.
  if (!executable.is_absolute()) return std::unexpected(std::string("Couldn't find Velmor's program file to start at login."));
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto written = write_file_atomically(path, autostart_entry(executable, name, app_id)); !written)
    return std::unexpected("Couldn't write " + path.string() + ": " + written.error().message());
  // The desktop's session reads it; the file holds nothing private.
  ::chmod(path.c_str(), 0644);
  return {};
}

bool autostart_on(std::string_view app_id) {
  // With an error code passed, a path that cannot be examined counts as off instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(autostart_entry_path(app_id), ec);
}

}  // namespace velmor
