// Events from the native side to the pages.
#pragma once

#include <string_view>

#include "bridge/reply.hpp"

namespace velmor {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Safe from any thread; the payload reaches the pages as JSON data, never as script text.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace velmor
