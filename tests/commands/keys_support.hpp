// What the key command tests share: a keychain in memory, the state, and answer helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/prompts.hpp"
#include "commands/ids_support.hpp"
#include "commands/keys.hpp"
#include "dispatch/dispatch.hpp"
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

// The user at the program's own dialogs: gives `yes` and keeps every question.
struct ScriptedPrompts final : UserPrompts {
  bool yes = true;
  std::vector<Confirmation> asked;
  bool confirm(const Confirmation& question) override {
    asked.push_back(question);
    return yes;
  }
};

// A command as the pages reach it: through the command table (whose decoding answers a bad id),
// with `keyring` and a fresh key state.
inline CommandResult through_table(Keyring& keyring, std::string name, Json args) {
  class Capture final : public Responder {
   public:
    void respond(CommandResult r) override { result = std::move(r); }
    std::optional<CommandResult> result;
  };
  StateRegistry states;
  states.add(std::make_shared<KeysState>());
  AppHandle app;
  app.states = &states;
  app.keyring = &keyring;
  auto capture = std::make_shared<Capture>();
  EXPECT_TRUE(dispatch_command(app, Call{.name = std::move(name), .payload = std::move(args), .responder = capture}));
  EXPECT_TRUE(capture->result);
  return capture->result.value_or(fail("no answer"));
}

inline std::string join_words(const Json& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w.get<std::string>();
  return out;
}

}  // namespace velmor::test
