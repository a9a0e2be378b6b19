// An event emitter that keeps what the commands emitted, for tests to read or wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/events.hpp"

namespace velmor::testing {

class RecordingEmitter final : public EventEmitter {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
  }
  // Waits for an event of that name; the timeout only keeps a broken build from hanging.
  std::optional<Json> wait_for(std::string_view event) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& [name, payload] : events_) {
        if (name == event) found = payload;
      }
      return found.has_value();
    });
    return found;
  }
  // Every payload emitted under that name so far.
  std::vector<Json> payloads(std::string_view event) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace velmor::testing
