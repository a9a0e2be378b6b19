// Native file dialogs: the pages pick folders to sync and files to upload.
#pragma once

#include "shell/shell.hpp"

namespace velmor {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void handle(Shell& shell, std::string_view command, Call call) override;
};

}  // namespace velmor
