/*
 * Answers two page commands by starting the desktop's own programs: one opens a URL, the other
 * shows a file in its folder. A URL must pass both the configured scope and the fixed scheme list;
 * a path must be absolute and exist. Programs are started without a shell and not waited for, so a
 * success from that route means only that the opener was started.
 */
#include "shell/plugins/opener.hpp"

#include <gio/gio.h>

#include <filesystem>

#include "bridge/decode.hpp"
#include "common/text.hpp"

namespace velmor {
namespace {

std::expected<void, std::string> spawn_detached(std::vector<std::string> argv) {
  // The pointers refer into argv's own strings, so argv must stay unchanged until the spawn call
  // returns.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  GError* error = nullptr;
  gboolean ok = g_spawn_async(nullptr, raw.data(), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, &error);
  if (!ok) {
    std::string message = error ? error->message : "cannot start the system opener";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace

bool OpenerPlugin::is_openable_scheme(std::string_view url) {
  std::string lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:") ||
         lower.starts_with("tel:");
}

std::expected<void, std::string> OpenerPlugin::open_with_system(const std::string& url) {
  // Checked here as well as by the scope, so a wide scope still cannot admit another scheme.
  if (!is_openable_scheme(url)) return std::unexpected("Only web, mail and telephone links can be opened");
  return spawn_detached({"xdg-open", url});
}

void OpenerPlugin::handle(Shell& shell, std::string_view command, Call call) {
  auto respond = [&](CommandResult r) {
    if (call.responder) call.responder->respond(std::move(r));
  };
  const Json& args = call.json() ? *call.json() : Json::object();
  if (command == "open_url") {
    Fields f(args);
    auto url = f.get<std::string>("url");
    if (f.error()) return respond(fail("Argument of plugin:opener|open_url is invalid: " + *f.error()));
    if (!Permissions::url_in_scope(shell.context().permissions.opener_scope, url))
      return respond(fail("Not allowed to open url " + url));
    auto ok = open_with_system(url);
    return respond(ok ? ok_null() : fail(ok.error()));
  }
  if (command == "reveal_item_in_dir") {
    Fields f(args);
    auto path = f.get<std::string>("path");
    if (f.error()) return respond(fail("Argument of plugin:opener|reveal_item_in_dir is invalid: " + *f.error()));
    std::filesystem::path p(path);
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as missing instead of throwing.
    if (!p.is_absolute() || !std::filesystem::exists(p, ec)) return respond(fail("No such file: " + path));
    // The file manager's own interface selects the item; without one, open its folder.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      const gchar* uris[] = {uri, nullptr};
      // Waits up to 3000 ms for the reply. The "^as" format copies the strings, so the URI can be
      // freed right after.
      GVariant* result = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
      g_free(uri);
      g_object_unref(bus);
      if (result) {
        g_variant_unref(result);
        return respond(ok_null());
      }
    }
    g_clear_error(&error);
    auto ok = spawn_detached({"xdg-open", p.parent_path().string()});
    return respond(ok ? ok_null() : fail(ok.error()));
  }
  respond(fail("Command plugin:opener|" + std::string(command) + " not found"));
}

}  // namespace velmor
