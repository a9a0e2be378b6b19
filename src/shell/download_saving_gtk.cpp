/*
 * Gives each WebKit download a reserved file in the user's download folder and settles that file
 * when the download ends. Three handlers are connected as a download starts: the first reserves
 * the file and stores its path on the download object, and the finish and failure handlers read
 * the path back from there. A refused download has no stored path, so both leave the disk alone.
 */
#include "shell/download_saving_gtk.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/download_saving.hpp"

namespace velmor {
namespace {

std::filesystem::path download_folder() {
  // GLib gives null when no such folder is configured; that, or a relative path, falls back to
  // "Downloads" in the home folder.
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir == '/') return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

constexpr const char* kReserved = "velmor-reserved-path";

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  auto reserved = reserve_download_file(download_folder(), suggested ? suggested : "");
  if (!reserved) {
    std::fprintf(stderr, "velmor: download refused: %s\n", reserved.error().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(reserved->c_str(), nullptr, nullptr);
  // The download owns this copy of the path, and g_free releases it with the download.
  g_object_set_data_full(G_OBJECT(download), kReserved, g_strdup(reserved->c_str()), g_free);
  // The reserved file is ours and empty: writing over it is the only overwrite allowed.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

const char* reserved_path(WebKitDownload* download) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReserved));
}

void on_finished(WebKitDownload* download, gpointer) {
  // WebKit writes beside the target and renames; the audio stays readable by the owner only.
  if (const char* path = reserved_path(download)) g_chmod(path, 0600);
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  const char* path = reserved_path(download);
  GStatBuf info;
  // Only a file still empty is removed; one that already holds bytes stays.
  if (path && g_stat(path, &info) == 0 && info.st_size == 0) g_remove(path);
}

}  // namespace

void attach_download_saving(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
                     g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
                     g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
                   }),
                   nullptr);
}

}  // namespace velmor
