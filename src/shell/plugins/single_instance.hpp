// One running program per user: a later launch hands its arguments and working folder to the
// running one over a Unix socket in the user's runtime folder, then exits with status 0. The
// running one reads hand-overs as their bytes come, from its main loop without ever waiting there,
// a few at once and each for a short while only, so no process can stall the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace velmor {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstancePlugin final : public Plugin {
 public:
  using Callback = std::function<void(Shell&, const std::vector<std::string>&, const std::string&)>;
  SingleInstancePlugin(Callback callback, SecondLaunch self);
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  // Exits the process when another instance answers on the socket.
  std::expected<void, std::string> init(Shell& shell) override;
  void handle(Shell&, std::string_view command, Call call) override;

  // The launch of this process: its arguments (without the program) and working folder.
  static SecondLaunch this_launch();
  const SecondLaunch& first_launch() const { return self_; }

  // Other services that care about a later launch's arguments (deep links) hear of it too, after
  // the program's own callback.
  void also_notify(Callback listener) { listeners_.push_back(std::move(listener)); }

 private:
  struct Handover;
  void accept_ready();
  // Reads what has come: nothing while more is to come, else the message, empty when the
  // connection broke off or sent too much.
  std::optional<std::string> read_some(Handover& handover);
  void drop(std::uint64_t id);
  void hand_on(const std::string& message);

  Callback callback_;
  std::vector<Callback> listeners_;
  SecondLaunch self_;
  Shell* shell_ = nullptr;
  int listen_fd_ = -1;
  unsigned watch_id_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Handover>> handovers_;  // by arrival
  std::uint64_t next_handover_ = 1;
};

// The socket's path for this user and bundle identifier.
std::filesystem::path single_instance_socket_path();

// The hand-over message, one JSON object per connection; exposed for tests.
std::string encode_second_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_second_launch(std::string_view text);

}  // namespace velmor
