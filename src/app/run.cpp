#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "commands/downloads.hpp"
#include "commands/keys.hpp"
#include "commands/upload.hpp"
#include "common/threads.hpp"
#include "dispatch/dispatch.hpp"
#include "folder_sync/state.hpp"
#include "platform/dirs.hpp"
#include "platform/keyring.hpp"
#include "shell/plugins/deep_link.hpp"
#include "shell/plugins/desktop.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/http.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/single_instance.hpp"
#include "shell/plugins/updater.hpp"

namespace velmor {
namespace {

// Folders are watched while a user's folder sync runs with at least one folder.
bool folder_sync_watching(FolderSyncState& state) {
  std::lock_guard lock(state.shared->mutex);
  return state.shared->record.user_id && !state.shared->record.config.folders.empty();
}

[[noreturn]] void die(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  _exit(101);
}

// The context is large and built from generated tables: give it a roomy stack of its own.
AppContext build_context_on_thread() {
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
  auto thread = NamedThread::start("velmor-config", [&result] { result = build_app_context(); }, 8u * 1024 * 1024);
  if (!thread) die("unable to create thread with 8MiB stack");
  thread->join();
  if (!result) {
    std::fprintf(stderr, "building the generated application context failed: %s\n", result.error().c_str());
    std::fflush(stderr);
    _exit(101);
  }
  return std::move(*result);
}

}  // namespace

std::string private_folder_error_text(const PrivateFolderError& error) {
  switch (error.kind) {
    case PrivateFolderError::Create:
      return "Couldn't create " + error.path.string() + ": " + error.error.message();
    case PrivateFolderError::Tighten:
      break;
  }
  return "Couldn't make " + error.path.string() + " private: " + error.error.message();
}

void run() {
  // Everything the program and its web processes create is the user's alone: the web view's
  // storage holds the sign-in session, and file names beneath the folders name users and tracks.
  ::umask(077);
  if (auto folders = make_app_folders_private(); !folders) {
    std::fprintf(stderr, "error while running Velmor: %s\n", private_folder_error_text(folders.error()).c_str());
    std::fflush(stderr);
    _exit(101);
  }

  auto folder_sync = std::make_shared<FolderSyncState>();
  std::error_code ec;
  DesktopOptions desktop{
      .settings_file = app_data_dir() / "desktop.json",
      .executable = std::filesystem::read_symlink("/proc/self/exe", ec),
      // An installed program's icon is in the icon theme; a build folder's travels as pixels.
      .icon_name = runs_from_build_folder() ? "" : std::string(kBundleIdentifier),
      .background_work = [folder_sync] { return folder_sync_watching(*folder_sync); },
  };

  ShellBuilder builder;
  builder.plugin(std::make_unique<SingleInstancePlugin>(on_second_instance, SingleInstancePlugin::this_launch()))
      .plugin(std::make_unique<UpdaterPlugin>())
      .plugin(std::make_unique<ProcessPlugin>())
      .plugin(std::make_unique<DeepLinkPlugin>(runs_from_build_folder()))
      .plugin(std::make_unique<DesktopPlugin>(std::move(desktop)))
      .plugin(std::make_unique<HttpPlugin>())
      .plugin(std::make_unique<OpenerPlugin>())
      .plugin(std::make_unique<DialogPlugin>());

  builder.manage(std::make_shared<KeysState>())
      .manage(std::make_shared<DownloadsState>())
      .manage(std::make_shared<UploadState>())
      .manage(folder_sync);

  builder.invoke_handler(dispatch_command, command_lane).setup(setup_app);

  AppContext context = build_context_on_thread();

  auto shell = builder.build(std::move(context));
  if (!shell) {
    std::fprintf(stderr, "error while running Velmor: ShellError { message: \"%s\" }\n", shell.error().message.c_str());
    std::fflush(stderr);
    _exit(101);
  }
  auto keyring = make_secret_service_keyring();
  (*shell)->app().keyring = keyring.get();
  int status = (*shell)->run();
  // Nothing of the program runs at exit: detached threads and open streams are simply abandoned.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace velmor
