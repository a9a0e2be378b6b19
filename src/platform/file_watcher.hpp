// A recursive file-system watcher over inotify: every folder of each added tree is watched,
// hidden ones and those created later included; symbolic links below a root are never followed.
// Events come one path at a time on the watcher's own thread. Opening, reading and closing a file
// without writing are not reported, so walks and reads of the watched files do not feed back.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmor {

enum class WatchKind {
  create,  // a file or folder appeared (created or moved in)
  modify,  // a file was written to or closed after writing
  remove,  // a file or folder went away (deleted or moved out)
  rescan,  // events were lost (queue overflow): the path is a root, walk it again
};

struct WatchEvent {
  WatchKind kind;
  std::string path;  // absolute, as the watched root's path plus the names below it
};

// An event, or the text of a failure of the watcher itself.
using WatchDelivery = std::expected<WatchEvent, std::string>;
using WatchHandler = std::function<void(const WatchDelivery&)>;

// The failure of a root, or the delivered error, when the system's limit of watches is reached.
inline constexpr std::string_view kWatchLimitReached = "the system's limit of watched folders is reached";

class FileWatcher {
 public:
  static std::expected<std::unique_ptr<FileWatcher>, std::string> create(WatchHandler handler);
  // Stops delivery and waits for a handler call in progress; never call it from the handler.
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  struct Added {
    // Folders left unwatched because the system's limit of watches is reached.
    std::size_t unwatched_folders = 0;
  };
  // Watches `root` (followed if it is a link) and every folder below it. Fails when the root itself
  // cannot be watched.
  std::expected<Added, std::string> add_recursive(const std::string& root);

  class Impl;

 private:
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmor
