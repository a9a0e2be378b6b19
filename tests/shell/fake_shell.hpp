// A shell without a window or main loop of its own, for plugins that need only its context, its
// application handle and its worker pool; and a responder that keeps the answer for the test.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "shell/shell.hpp"

namespace velmor::shell_test {

class FakeShell final : public Shell {
 public:
  FakeShell() { handle.blocking = &pool; }
  AppHandle& app() override { return handle; }
  const AppContext& context() const override { return app_context; }
  std::expected<void, std::string> create_window(WindowConfig) override { return std::unexpected("no windows here"); }
  Window* window(std::string_view) override { return nullptr; }
  Plugin* plugin(std::string_view) override { return nullptr; }
  int run() override { return 0; }
  void quit() override {}

  AppContext app_context;
  BlockingPool pool{4};
  AppHandle handle;
};

class KeptAnswer final : public Responder {
 public:
  void respond(CommandResult r) override {
    std::lock_guard lock(mutex_);
    if (!result_) result_ = std::move(r);
    arrived_.notify_all();
  }
  // The answer, once it came; the limit only keeps a broken build from hanging.
  CommandResult wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return result_.has_value(); });
    return result_.value_or(std::unexpected(std::string("no answer")));
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<CommandResult> result_;
};

}  // namespace velmor::shell_test
