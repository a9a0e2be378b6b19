// A shell plugin: a named group of commands the pages call as "plugin:<name>|<command>".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "bridge/call.hpp"

namespace velmor {

class Shell;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs once while the shell is built, before the event loop; a failure stops start-up.
  virtual std::expected<void, std::string> init(Shell&) { return {}; }
  // Answers one admitted command through the call's responder.
  virtual void handle(Shell& shell, std::string_view command, Call call) = 0;
};

// A plugin whose feature this build does not carry: it refuses every command with a clear message.
class PlaceholderPlugin final : public Plugin {
 public:
  explicit PlaceholderPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void handle(Shell&, std::string_view command, Call call) override;

 private:
  std::string name_;
};

}  // namespace velmor
