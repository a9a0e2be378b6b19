// Plain bytes, as every layer passes them.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor {

using Bytes = std::vector<std::uint8_t>;

}  // namespace velmor
