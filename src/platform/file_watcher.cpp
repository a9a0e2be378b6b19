#include "platform/file_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/files.hpp"
#include "common/threads.hpp"

namespace velmor {
namespace {

// No IN_ACCESS, IN_OPEN or IN_CLOSE_NOWRITE: reading is not a change. IN_MODIFY gives the time of
// the last write even when the writer keeps the file open.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string join(const std::string& folder, const char* name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

bool under(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

// Names of the sub-folders of an open folder; links are not folders here.
std::vector<std::string> sub_folders(int dir_fd) {
  std::vector<std::string> out;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return out;
  }
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st{};
      is_dir = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

class FileWatcher::Impl {
 public:
  Impl(int inotify_fd, int wake_fd, WatchHandler handler)
      : inotify_fd_(inotify_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {}

  // The delivery thread; fails when the system has none to give.
  std::expected<void, std::error_code> start() {
    auto thread = NamedThread::start("velmor-watch", [this] { run(); });
    if (!thread) return std::unexpected(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  ~Impl() {
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
    ::close(inotify_fd_);
    ::close(wake_fd_);
  }

  std::expected<Added, std::string> add_recursive(const std::string& root) {
    std::lock_guard lock(mutex_);
    Added added;
    if (int err = add_tree(root, /*root=*/true, added); err != 0) {
      if (err == ENOSPC) return std::unexpected(std::string(kWatchLimitReached));
      return std::unexpected(os_error_text(err));
    }
    if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) roots_.push_back(root);
    return added;
  }

 private:
  struct Watch {
    std::string path;
    bool root;
  };

  // Watches the folder before listing it, so a sub-folder made meanwhile is seen one way or the other.
  int add_tree(const std::string& path, bool root, Added& added) {
    int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), kMask | (root ? 0 : IN_DONT_FOLLOW));
    if (wd < 0) {
      int err = errno;
      if (err == ENOSPC || err == ENOMEM) ++added.unwatched_folders;
      return err;
    }
    watches_[wd] = Watch{path, root};
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
    if (fd < 0) return 0;
    for (const auto& name : sub_folders(fd)) {
      // A sub-folder that cannot be watched is left to the next walk of its root.
      add_tree(join(path, name.c_str()), false, added);
    }
    return 0;
  }

  void drop_under(const std::string& path) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (under(it->second.path, path)) {
        ::inotify_rm_watch(inotify_fd_, it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void note_unwatched(const Added& added, std::vector<WatchDelivery>& out) {
    if (added.unwatched_folders == 0) return;
    out.emplace_back(std::unexpected(std::to_string(added.unwatched_folders) + " new folders are not watched: " +
                                     std::string(kWatchLimitReached)));
  }

  std::vector<WatchDelivery> translate(const inotify_event& ev) {
    std::vector<WatchDelivery> out;
    std::lock_guard lock(mutex_);
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost: watch again whatever appeared, and let the roots be walked again.
      Added added;
      for (const auto& root : roots_) {
        add_tree(root, true, added);
        out.emplace_back(WatchEvent{WatchKind::rescan, root});
      }
      note_unwatched(added, out);
      return out;
    }
    auto it = watches_.find(ev.wd);
    if (it == watches_.end()) return out;
    if (ev.mask & IN_IGNORED) {
      watches_.erase(it);
      return out;
    }
    const std::string folder = it->second.path;
    if (ev.len == 0 || ev.name[0] == 0) {
      // Only a root's own removal matters; a sub-folder's is reported by its parent.
      if (it->second.root && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
        drop_under(folder);
        std::erase(roots_, folder);
        out.emplace_back(WatchEvent{WatchKind::remove, folder});
      }
      return out;
    }
    const std::string path = join(folder, ev.name);
    if (ev.mask & IN_ISDIR) {
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        Added added;
        add_tree(path, false, added);
        note_unwatched(added, out);
        out.emplace_back(WatchEvent{WatchKind::create, path});
      } else if (ev.mask & IN_MOVED_FROM) {
        // Its watches would go on reporting under the old name, or from outside the tree.
        drop_under(path);
        out.emplace_back(WatchEvent{WatchKind::remove, path});
      } else if (ev.mask & IN_DELETE) {
        out.emplace_back(WatchEvent{WatchKind::remove, path});
      }
      return out;
    }
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) out.emplace_back(WatchEvent{WatchKind::create, path});
    else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE)) out.emplace_back(WatchEvent{WatchKind::modify, path});
    else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) out.emplace_back(WatchEvent{WatchKind::remove, path});
    return out;
  }

  void deliver(const WatchDelivery& delivery) {
    if (stopping_) return;
    try {
      handler_(delivery);
    } catch (...) {
      // A failing handler must not end the delivery of later events.
    }
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stopping_) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        deliver(std::unexpected(os_error_text(errno)));
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver(std::unexpected(os_error_text(errno)));
        return;
      }
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n && !stopping_;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        for (const auto& delivery : translate(*ev)) deliver(delivery);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  const int inotify_fd_;
  const int wake_fd_;
  WatchHandler handler_;
  std::mutex mutex_;  // the watches and roots: changed by add_recursive and by the delivery thread
  std::unordered_map<int, Watch> watches_;
  std::vector<std::string> roots_;
  std::atomic<bool> stopping_{false};
  NamedThread thread_;
};

std::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::create(WatchHandler handler) {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return std::unexpected(os_error_text(errno));
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    int err = errno;
    ::close(inotify_fd);
    return std::unexpected(os_error_text(err));
  }
  auto impl = std::make_unique<Impl>(inotify_fd, wake_fd, std::move(handler));
  // No thread for the delivery (the system's limit of threads): the descriptors close with `impl`.
  if (auto started = impl->start(); !started) return std::unexpected(os_error_text(started.error().value()));
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileWatcher::~FileWatcher() = default;

std::expected<FileWatcher::Added, std::string> FileWatcher::add_recursive(const std::string& root) {
  return impl_->add_recursive(root);
}

}  // namespace velmor
