// Starting at login: an XDG autostart entry of the program's own in the user's configuration
// folder, which starts it with its window hidden.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmor {

// The argument an autostart entry starts the program with.
inline constexpr std::string_view kStartHidden = "--hidden";

// $XDG_CONFIG_HOME/autostart/<app id>.desktop
std::filesystem::path autostart_entry_path(std::string_view app_id);

// The entry's text for the program at `executable`.
std::string autostart_entry(const std::filesystem::path& executable, std::string_view name, std::string_view app_id);

// Writes or removes the entry; the error is the user's message.
std::expected<void, std::string> set_autostart(bool on, const std::filesystem::path& executable, std::string_view name,
                                               std::string_view app_id);
bool autostart_on(std::string_view app_id);

}  // namespace velmor
