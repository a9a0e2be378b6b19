#include "commands/downloads.hpp"

#include "dispatch/dispatch.hpp"

namespace velmor {

CommandResult downloads_list(DownloadsState&, const AppPaths&, const std::string&) { return fail(not_available("downloads_list")); }
CommandResult download_remove(DownloadsState&, const AppPaths&, const std::string&, const std::string&) {
  return fail(not_available("download_remove"));
}
CommandResult download_track(AppHandle&, DownloadsState&, const Json&) { return fail(not_available("download_track")); }

}  // namespace velmor
