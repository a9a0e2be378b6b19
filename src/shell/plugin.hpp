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

}  // namespace velmor
