// Links of the program's own URL scheme ("velmor:"): the desktop hands them to the program as
// launch arguments; the first launch's links are the current ones, a later launch's arrive as the
// event "deep-link://new-url".
#pragma once

#include <mutex>

#include "shell/shell.hpp"

namespace velmor {

class DeepLinkPlugin final : public Plugin {
 public:
  // `register_handler`: make this executable the desktop's handler of the links at start, which
  // only a run from the build folder does; an installed program's desktop entry names it.
  explicit DeepLinkPlugin(bool register_handler) : register_handler_(register_handler) {}
  std::string_view name() const override { return "deep-link"; }
  std::expected<void, std::string> init(Shell& shell) override;
  void handle(Shell& shell, std::string_view command, Call call) override;

  // The arguments that are links of one of `schemes`.
  static std::vector<std::string> links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

 private:
  bool register_handler_;
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::vector<std::string> current_;
};

// Registers the program with the desktop as the handler of `scheme` links (a desktop entry in the
// user's applications folder); rewritten only when it changes.
void register_url_scheme_handler(const std::string& scheme, const std::string& product_name);

}  // namespace velmor
