// What is still to be written of an answer, as the parts one gathered write takes: the body's
// slices gathered up to the bytes the answer has left, and the parts moved on after a write that
// took only some of them. Pure, so the bookkeeping at slice boundaries is tested on its own.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/http_server.hpp"

namespace velmor {

// Appends `slices` to `parts`, in order and no more than `limit` bytes of them (the last slice
// cut where the limit falls); an empty slice adds no part and does not stop the ones after it.
// Answers how many bytes were appended.
std::uint64_t gather_parts(const BodySlices& slices, std::uint64_t limit, std::vector<iovec>& parts);

// Takes the first `sent` bytes off `parts`: the parts written whole (and empty ones) leave, and
// the first one left begins after what was written of it.
void advance_parts(std::vector<iovec>& parts, std::size_t sent);

}  // namespace velmor
