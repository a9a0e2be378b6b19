#include <algorithm>

#include "app/app.hpp"
#include "app/leftovers.hpp"
#include "app/settings.hpp"
#include "platform/autostart.hpp"
#include "playback/loopback.hpp"
#include "shell/page_policy.hpp"
#include "shell/plugins/desktop.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/single_instance.hpp"

namespace velmor {

namespace {

std::vector<std::string> first_launch_args(Shell& shell) {
  auto* instance = shell.plugin_as<SingleInstancePlugin>("single-instance");
  return instance ? instance->first_launch().args : std::vector<std::string>{};
}

}  // namespace

NavigationDecision navigation_decision(const NavigationUrl& url) {
  if (url.scheme == kAssetScheme) return {.allow = url.host == "localhost", .hand_to_opener = false};
  // A blob: or data: navigation goes on so that a download link saves; a document of either is
  // stopped before the main frame shows it. about: has nothing to save and is refused outright.
  if (url.scheme == "blob" || url.scheme == "data") return {.allow = true};
  bool external = url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto" || url.scheme == "tel";
  // Only the user's own click reaches the system: not a script's redirect, a timer or a frame.
  return {.allow = false, .hand_to_opener = external && url.user_gesture};
}

bool allow_navigation(Shell&, const NavigationUrl& url) {
  NavigationDecision decision = navigation_decision(url);
  // The opener's answer does not matter to the page: the navigation is refused either way.
  if (decision.hand_to_opener) (void)OpenerPlugin::open_with_system(url.text);
  return decision.allow;
}

std::expected<void, std::string> setup_app(Shell& shell) {
  // Before any page can start a download or an upload that a sweep could take for a leftover.
  remove_leftovers(shell.app().paths);
  // The server listens and its state is registered before any page can ask for a stream.
  DecoderLaunch decoders{.program = decoder_beside_program(),
                         .registry_dir = shell.app().paths.cache_dir.empty() ? std::filesystem::path()
                                                                             : shell.app().paths.cache_dir / "decoder"};
  auto playback = start_playback_server(std::string(kAssetOrigin), {}, std::move(decoders));
  if (!playback) return std::unexpected(playback.error());
  std::uint16_t playback_port = (*playback)->port;
  (*playback)->plain_origin = web_origin_of(settings::kBackendUrl).value_or("");
  shell.app().states->add(std::move(*playback));

  WindowConfig main{
      .label = "main",
      .url = "index.html",
      .title = "Velmor",
      .width = 1280,
      .height = 820,
      .min_width = 900,
      .min_height = 600,
      .background = {0, 0, 0, 1},
      .shell_file_drop = false,
      .on_navigation = [&shell](const NavigationUrl& url) { return allow_navigation(shell, url); },
      .on_close_request = [&shell] {
        auto* desktop = shell.plugin_as<DesktopPlugin>("desktop");
        return desktop && desktop->close_requested();
      },
      .on_quit_key = [&shell] {
        if (auto* desktop = shell.plugin_as<DesktopPlugin>("desktop")) desktop->quit();
        else shell.quit();
      },
      .start_hidden = starts_hidden(first_launch_args(shell)),
      .geometry_file = shell.app().paths.data_dir.empty() ? std::filesystem::path()
                                                          : shell.app().paths.data_dir / "window.json",
      .page_sources = {.backend = std::string(settings::kBackendUrl),
                       .site = std::string(settings::kSiteOrigin),
                       .playback = "http://127.0.0.1:" + std::to_string(playback_port)},
  };
  return shell.create_window(std::move(main));
}

void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string&) {
  // A start at login while the program runs changes nothing. Other arguments are ignored: deep
  // links arrive through their own service, not this hand-over.
  if (starts_hidden(args)) return;
  if (auto* desktop = shell.plugin_as<DesktopPlugin>("desktop")) return desktop->show_window();
  if (Window* main = shell.window("main")) {
    main->show();
    main->unminimize();
    main->focus();
  }
}

bool starts_hidden(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kStartHidden) != args.end();
}

bool runs_from_build_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  return std::filesystem::equivalent(exe.parent_path(), VELMOR_BUILD_FOLDER, ec);
}

}  // namespace velmor
