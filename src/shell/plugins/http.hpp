// The pages' HTTP client for the web site's API: requests inside the configured URL scope only,
// sent from the native side with the bodies and headers the page gives.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/http_client.hpp"
#include "shell/shell.hpp"

namespace velmor {

class HttpPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "http"; }
  void handle(Shell& shell, std::string_view command, Call call) override;

 private:
  struct Pending {
    HttpRequest request;
    std::string body;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Pending> pending_;
  std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> in_flight_;
  std::map<std::uint64_t, Bytes> bodies_;
};

}  // namespace velmor
