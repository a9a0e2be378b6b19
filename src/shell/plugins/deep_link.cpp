/*
 * Picks links out of launch arguments, hands them to the pages and can register the executable for
 * their schemes. init reads the schemes first, since both the filtering and the registration rely
 * on them, then takes the first launch's links and subscribes to later launches through the
 * single-instance plugin. Later links replace current_ and go out as an event, while get_current
 * reads it under the same mutex.
 */
#include "shell/plugins/deep_link.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/files.hpp"
#include "platform/dirs.hpp"
#include "shell/plugins/single_instance.hpp"

namespace velmor {

// Ignores ASCII case in the scheme and needs at least one character after the colon: for "velmor",
// "VELMOR:x" passes with 8 characters against a prefix of 7, and a bare "velmor:" does not.
std::vector<std::string> DeepLinkPlugin::links_in(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    for (const auto& scheme : schemes) {
      std::string prefix = scheme + ":";
      if (arg.size() > prefix.size() && g_ascii_strncasecmp(arg.c_str(), prefix.c_str(), prefix.size()) == 0) {
        out.push_back(arg);
        // Going on would list the argument twice if a scheme were configured twice.
        break;
      }
    }
  }
  return out;
}

std::expected<void, std::string> DeepLinkPlugin::init(Shell& shell) {
  const Json& settings = shell.context().config.plugins;
  if (auto it = settings.find("deep-link"); it != settings.end()) {
    // Absent keys fall back to empty containers, which leaves no schemes, so no argument counts as
    // a link.
    const Json schemes = it->value("desktop", Json::object()).value("schemes", Json::array());
    for (const auto& s : schemes) {
      if (s.is_string()) schemes_.push_back(s.get<std::string>());
    }
  }
  auto* instance = shell.plugin_as<SingleInstancePlugin>("single-instance");
  if (instance) {
    // Set before the callback is registered, so the callback can't be writing at the same time.
    current_ = links_in(instance->first_launch().args, schemes_);
    instance->also_notify([this](Shell& shell, const std::vector<std::string>& args, const std::string&) {
      auto links = links_in(args, schemes_);
      // A launch without links leaves the earlier ones in place.
      if (links.empty()) return;
      {
        // The lock ends before emit, so a listener that asks for the links in turn doesn't meet a
        // mutex still held here.
        std::lock_guard lock(mutex_);
        current_ = links;
      }
      shell.app().events->emit("deep-link://new-url", Json(links));
    });
  }
  if (register_handler_) {
    for (const auto& scheme : schemes_) register_url_scheme_handler(scheme, shell.context().config.product_name);
  }
  return {};
}

void DeepLinkPlugin::handle(Shell&, std::string_view command, Call call) {
  auto respond = [&](CommandResult r) {
    if (call.responder) call.responder->respond(std::move(r));
  };
  if (command == "get_current") {
    std::lock_guard lock(mutex_);
    // Reading doesn't clear the links, so a repeated call gets them again; having none gives null,
    // not an empty array.
    return respond(current_.empty() ? ok_null() : ok_json(Json(current_)));
  }
  if (command == "is_registered") return respond(ok_json(true));
  respond(fail("Command plugin:deep-link|" + std::string(command) + " not found"));
}

void register_url_scheme_handler(const std::string& scheme, const std::string& product_name) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Registration is best effort: a failure ends it without a report, and start-up goes on.
  if (ec) return;
  std::filesystem::path dir = xdg_data_home() / "applications";
  std::string name = "velmor-" + scheme + "-handler.desktop";
  // Exec takes the path quoted, so spaces in it are safe; %u hands over the one link.
  std::string quoted = "\"" + exe.string() + "\"";
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + product_name + "\nExec=" + quoted +
                      " %u\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/" + scheme + ";\n";
  auto existing = read_file(dir / name);
  // An unchanged entry skips xdg-mime as well, so the default is set again only when the text
  // differs, for example after the executable has moved.
  if (existing && *existing == entry) return;
  std::filesystem::create_directories(dir, ec);
  if (!write_file_atomically(dir / name, entry)) return;
  ::chmod((dir / name).c_str(), 0644);
  // Make it the default handler; without the tool the entry still serves desktops that read it.
  std::string mime = "x-scheme-handler/" + scheme;
  gchar* argv[] = {const_cast<gchar*>("xdg-mime"), const_cast<gchar*>("default"), name.data(), mime.data(), nullptr};
  g_spawn_async(nullptr, argv, nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velmor
