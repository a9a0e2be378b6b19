// The system's uptime clock: it stands still while the computer sleeps, so age limits count only
// time the machine was awake.
#pragma once

#include <chrono>

namespace velmor {

using UptimeDuration = std::chrono::nanoseconds;

UptimeDuration uptime_now();

}  // namespace velmor
