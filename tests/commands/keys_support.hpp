// What the key command tests share: a keychain in memory, the state, and answer helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "commands/keys.hpp"
#include "platform/keyring.hpp"

namespace velmor::test {

// The JSON answer of a command that must succeed.
inline Json answer(const CommandResult& result) {
  if (!result) {
    ADD_FAILURE() << "command failed: " << result.error();
    return Json();
  }
  return std::get<Json>(*result);
}

// The message of a command that must fail.
inline std::string failure(const CommandResult& result) {
  if (result) {
    ADD_FAILURE() << "command succeeded: " << std::get<Json>(*result).dump();
    return {};
  }
  return result.error();
}

inline std::string join_words(const Json& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w.get<std::string>();
  return out;
}

}  // namespace velmor::test
