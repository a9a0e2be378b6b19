#include "shell/plugins/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/dirs.hpp"

namespace velmor {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
// Hand-overs read at once; a further one takes the place of the one that came first.
constexpr std::size_t kMaxHandovers = 8;
// A launch sends its whole message as soon as it connects; one that has not by then is dropped.
constexpr guint kHandoverMillis = 2000;

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path single_instance_socket_path() {
  return runtime_dir() / (std::string(kBundleIdentifier) + ".sock");
}

std::string encode_second_launch(const SecondLaunch& launch) {
  return Json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SecondLaunch> decode_second_launch(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return std::nullopt;
  SecondLaunch out;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

SecondLaunch SingleInstancePlugin::this_launch() {
  SecondLaunch launch;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  bool first = true;
  while (std::getline(cmdline, arg, '\0')) {
    if (first) {
      first = false;
      continue;
    }
    launch.args.push_back(arg);
  }
  std::error_code ec;
  launch.cwd = std::filesystem::current_path(ec).string();
  return launch;
}

struct SingleInstancePlugin::Handover {
  SingleInstancePlugin* owner = nullptr;
  std::uint64_t id = 0;
  int fd = -1;
  std::string message;
  guint watch = 0;
  guint timeout = 0;
};

SingleInstancePlugin::SingleInstancePlugin(Callback callback, SecondLaunch self)
    : callback_(std::move(callback)), self_(std::move(self)) {}

SingleInstancePlugin::~SingleInstancePlugin() {
  while (!handovers_.empty()) drop(handovers_.begin()->first);
  if (watch_id_) g_source_remove(watch_id_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::expected<void, std::string> SingleInstancePlugin::init(Shell& shell) {
  shell_ = &shell;
  auto path = single_instance_socket_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  // Whoever else could enter the folder could put a socket of their own in our place and read the
  // arguments a later launch hands over (deep links carry tokens): nothing goes through one.
  struct stat folder {};
  if (::lstat(path.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() ||
      (folder.st_mode & 077) != 0)
    return std::unexpected("the folder " + path.parent_path().string() + " is not this user's alone");
  auto addr = socket_address(path);
  if (!addr) return std::unexpected("the runtime folder's path is too long for a socket");

  // Two launches at the same moment must not both become the first: decide under a file lock.
  std::string lock_path = path.string() + ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd >= 0) ::flock(lock_fd, LOCK_EX);

  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
    send_all(probe, encode_second_launch(self_));
    ::shutdown(probe, SHUT_WR);
    // Wait for the running one to read the message before we go, but not for ever.
    timeval limit{5, 0};
    ::setsockopt(probe, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char ack;
    while (::recv(probe, &ack, 1, 0) < 0 && errno == EINTR) {
    }
    ::close(probe);
    std::fflush(nullptr);
    _exit(0);
  }
  if (probe >= 0) ::close(probe);

  // Nobody answered: whatever socket file is there is left over from a process that ended.
  ::unlink(path.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return std::unexpected(std::strerror(errno));
  mode_t old = ::umask(0177);
  int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
  ::umask(old);
  if (rc != 0 || ::listen(listen_fd_, 8) != 0) {
    std::string why = std::strerror(errno);
    if (lock_fd >= 0) ::close(lock_fd);
    return std::unexpected("cannot listen on " + path.string() + ": " + why);
  }
  if (lock_fd >= 0) ::close(lock_fd);

  watch_id_ = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<SingleInstancePlugin*>(self)->accept_ready();
        return G_SOURCE_CONTINUE;
      },
      this);
  return {};
}

void SingleInstancePlugin::accept_ready() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0) return;
    // Only the same user may hand over a launch.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    if (handovers_.size() >= kMaxHandovers) drop(handovers_.begin()->first);
    auto handover = std::make_unique<Handover>();
    handover->owner = this;
    handover->id = next_handover_++;
    handover->fd = fd;
    Handover* h = handover.get();
    h->watch = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* h = static_cast<Handover*>(data);
          auto message = h->owner->read_some(*h);
          if (!message) return G_SOURCE_CONTINUE;
          h->watch = 0;  // ends with this call
          SingleInstancePlugin* owner = h->owner;
          owner->drop(h->id);
          // Handed on only once the hand-over is gone: the listeners may run a loop of their own.
          owner->hand_on(*message);
          return G_SOURCE_REMOVE;
        },
        h);
    h->timeout = g_timeout_add(
        kHandoverMillis,
        [](gpointer data) -> gboolean {
          auto* h = static_cast<Handover*>(data);
          h->timeout = 0;
          h->owner->drop(h->id);
          return G_SOURCE_REMOVE;
        },
        h);
    handovers_.emplace(h->id, std::move(handover));
  }
}

std::optional<std::string> SingleInstancePlugin::read_some(Handover& h) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(h.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      h.message.append(buffer, static_cast<std::size_t>(n));
      if (h.message.size() > kMaxMessage) return std::string();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n < 0) return std::string();
    break;
  }
  // The whole message: the launching process may go.
  (void)::send(h.fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return std::move(h.message);
}

void SingleInstancePlugin::hand_on(const std::string& message) {
  auto launch = decode_second_launch(message);
  if (!launch || !shell_) return;
  if (callback_) callback_(*shell_, launch->args, launch->cwd);
  for (auto& listener : listeners_) listener(*shell_, launch->args, launch->cwd);
}

void SingleInstancePlugin::drop(std::uint64_t id) {
  auto it = handovers_.find(id);
  if (it == handovers_.end()) return;
  Handover& h = *it->second;
  if (h.watch) g_source_remove(h.watch);
  if (h.timeout) g_source_remove(h.timeout);
  ::close(h.fd);
  handovers_.erase(it);
}

void SingleInstancePlugin::handle(Shell&, std::string_view command, Call call) {
  if (call.responder) call.responder->respond(fail("Command plugin:single-instance|" + std::string(command) + " not found"));
}

}  // namespace velmor
