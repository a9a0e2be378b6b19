// Id arguments as the command table hands them to commands, for tests that call commands directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/decode.hpp"

namespace velmor::test {

// An id the test knows is one.
inline Uuid id(std::string_view text) {
  auto decoded = decode_value<Uuid>(Json(std::string(text)));
  if (!decoded) ADD_FAILURE() << "not an id: " << text;
  return decoded.value_or(Uuid{});
}

// The same, keeping the text as written.
inline WrittenId written(std::string_view text) { return WrittenId{id(text), std::string(text)}; }
inline WrittenId written(const Uuid& value) { return WrittenId{value, value.text()}; }

// An id a command checks itself, from any text.
inline LateId late(std::string_view text) { return decode_value<LateId>(Json(std::string(text))).value(); }

}  // namespace velmor::test
