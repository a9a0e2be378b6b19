// Random bytes from the operating system. A failure of that service is not an error value: the
// program cannot go on safely without it, so it aborts.
#pragma once

#include <cstdint>
#include <span>

namespace velmor {

void fill_random(std::span<std::uint8_t> out);

}  // namespace velmor
