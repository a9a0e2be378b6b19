#include "shell/plugins/single_instance.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/dirs.hpp"
#include "shell/fake_shell.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The running instance, listening in a runtime folder of the test's own.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmor-single-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    saved_runtime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    saved_cache_ = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    plugin_.reset();
    restore("XDG_RUNTIME_DIR", saved_runtime_);
    restore("XDG_CACHE_HOME", saved_cache_);
    fs::remove_all(dir_);
  }
  static void restore(const char* name, const std::string& value) {
    if (value.empty()) ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
  }

  std::expected<void, std::string> start() {
    plugin_ = std::make_unique<SingleInstancePlugin>(
        [this](Shell&, const std::vector<std::string>& args, const std::string&) {
          launches_.push_back(args);
          handed_at_ = Clock::now();
        },
        SecondLaunch{{"first"}, "/"});
    return plugin_->init(shell_);
  }

  // Turns the main loop, as the window would, until `done` or the time is up.
  template <class F>
  bool run_until(F done, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit; !done();) {
      if (Clock::now() >= until) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  static int connect_socket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = single_instance_socket_path().string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
  }

  // A later launch, as it hands over: its message, then a wait for the acknowledgement.
  static std::future<bool> second_launch(std::vector<std::string> args) {
    return std::async(std::launch::async, [args = std::move(args)] {
      int fd = connect_socket();
      std::string message = encode_second_launch({args, "/tmp"});
      bool sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
      ::shutdown(fd, SHUT_WR);
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char ack = 0;
      bool acknowledged = ::recv(fd, &ack, 1, 0) == 1 && ack == 'k';
      ::close(fd);
      return sent && acknowledged;
    });
  }

  fs::path dir_;
  std::string saved_runtime_, saved_cache_;
  shell_test::FakeShell shell_;
  std::unique_ptr<SingleInstancePlugin> plugin_;
  std::vector<std::vector<std::string>> launches_;
  Clock::time_point handed_at_;
};

TEST_F(SingleInstance, ASilentOrTricklingClientDoesNotHoldUpALaterLaunch) {
  ASSERT_TRUE(start());
  int silent = connect_socket();
  // One that keeps sending a byte now and then, never its end (for a while, so that a listener
  // that waits for it does not wait for ever).
  std::atomic<bool> stop{false};
  int trickling = connect_socket();
  std::thread trickle([&] {
    for (auto until = Clock::now() + std::chrono::seconds(6); !stop && Clock::now() < until;) {
      (void)::send(trickling, " ", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  auto asked_at = Clock::now();
  auto launch = second_launch({"velmor://open/x"});
  bool arrived = run_until([&] { return !launches_.empty(); }, std::chrono::seconds(10));
  stop = true;
  trickle.join();
  ASSERT_TRUE(arrived);
  // A listener that waited for the others would take their whole time (seconds) first.
  EXPECT_LT(handed_at_ - asked_at, std::chrono::seconds(1)) << "the later launch waited behind the silent clients";
  EXPECT_EQ(launches_, (std::vector<std::vector<std::string>>{{"velmor://open/x"}}));
  EXPECT_TRUE(launch.get());
  ::close(silent);
  ::close(trickling);
}

TEST_F(SingleInstance, HoldsOnlyAFewHandOversAndEachForAShortWhile) {
  ASSERT_TRUE(start());
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(connect_socket());
    // Taken in before the next, which would otherwise wait for room in the listener's backlog.
    for (int turn = 0; turn < 5; ++turn) g_main_context_iteration(nullptr, FALSE);
  }
  // The ones that came first made room for the later ones...
  char byte;
  EXPECT_EQ(::recv(silent.front(), &byte, 1, MSG_DONTWAIT), 0);
  EXPECT_EQ(::recv(silent.back(), &byte, 1, MSG_DONTWAIT), -1);
  // ...and a later launch finds room too.
  auto launch = second_launch({"two"});
  ASSERT_TRUE(run_until([&] { return !launches_.empty(); }, std::chrono::seconds(3)));
  EXPECT_TRUE(launch.get());
  // The rest are dropped once their time is up.
  ASSERT_TRUE(run_until([&] { return ::recv(silent.back(), &byte, 1, MSG_DONTWAIT) == 0; }, std::chrono::seconds(5)));
  for (int fd : silent) ::close(fd);
}

TEST_F(SingleInstance, RefusesASocketFolderOthersCanEnter) {
  // Without a usable runtime folder the socket goes to the cache folder's "run".
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::path run = dir_ / "cache" / std::string(kBundleIdentifier) / "run";
  fs::create_directories(run);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("is not this user's alone"), std::string::npos) << started.error();
  EXPECT_FALSE(fs::exists(run / (std::string(kBundleIdentifier) + ".sock")));
}

TEST(SecondLaunch, HandOverMessageRoundTrips) {
  SecondLaunch launch{{"--x", "velmor://share/abc", "ü"}, "/home/u"};
  auto back = decode_second_launch(encode_second_launch(launch));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->args, launch.args);
  EXPECT_EQ(back->cwd, launch.cwd);
  EXPECT_FALSE(decode_second_launch("{\"args\":[1],\"cwd\":\"/\"}").has_value());
  EXPECT_FALSE(decode_second_launch("garbage").has_value());
}

}  // namespace
}  // namespace velmor
