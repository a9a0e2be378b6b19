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

SingleInstancePlugin::SingleInstancePlugin(Callback callback, SecondLaunch self)
    : callback_(std::move(callback)), self_(std::move(self)) {}

SingleInstancePlugin::~SingleInstancePlugin() {
  if (watch_id_) g_source_remove(watch_id_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::expected<void, std::string> SingleInstancePlugin::init(Shell& shell) {
  shell_ = &shell;
  auto path = single_instance_socket_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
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
    // Wait for the running one to read the message before we go.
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
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only the same user may hand over a launch.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string message;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      message.append(buffer, static_cast<std::size_t>(n));
      if (message.size() > kMaxMessage) break;
    }
    send_all(fd, "k");
    ::close(fd);
    auto launch = decode_second_launch(message);
    if (!launch || !shell_) continue;
    if (callback_) callback_(*shell_, launch->args, launch->cwd);
    for (auto& listener : listeners_) listener(*shell_, launch->args, launch->cwd);
  }
}

void SingleInstancePlugin::handle(Shell&, std::string_view command, Call call) {
  if (call.responder) call.responder->respond(fail("Command plugin:single-instance|" + std::string(command) + " not found"));
}

}  // namespace velmor
