// Opens URLs and reveals files with the system's default handlers.
#pragma once

#include "shell/shell.hpp"

namespace velmor {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  void handle(Shell& shell, std::string_view command, Call call) override;

  // Hands a URL to the system's default handler, but only web, mail and telephone links: other
  // schemes (file:, custom schemes) could open local programs or documents.
  static std::expected<void, std::string> open_with_system(const std::string& url);
  static bool is_openable_scheme(std::string_view url);
};

}  // namespace velmor
