// Process control: the pages restart the program after an update.
#pragma once

#include "shell/shell.hpp"

namespace velmor {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  void handle(Shell& shell, std::string_view command, Call call) override;
};

}  // namespace velmor
