// Threads that nobody joins: the serving thread and the one thread per request or connection.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace velmor {

// Starts `job` on a new detached thread with the default stack size, named when `name` is given.
// The error is the system's text when the thread cannot be started.
std::expected<void, std::string> start_detached(std::function<void()> job, const char* name = nullptr);

}  // namespace velmor
