#include "platform/uptime.hpp"

#include <time.h>

namespace velmor {

UptimeDuration uptime_now() {
  // CLOCK_MONOTONIC does not advance during suspend on Linux (CLOCK_BOOTTIME would).
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace velmor
