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
#include "common/encoding.hpp"
#include "dispatch/dispatch.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/envelope.hpp"
#include "e2ee/labels.hpp"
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

// A command as the pages reach it: through the command table, whose decoding answers a bad id.
inline CommandResult call_through(AppHandle& app, std::string name, Json args) {
  class Capture final : public Responder {
   public:
    void respond(CommandResult r) override { result = std::move(r); }
    std::optional<CommandResult> result;
  };
  auto capture = std::make_shared<Capture>();
  EXPECT_TRUE(dispatch_command(app, Call{.name = std::move(name), .payload = std::move(args), .responder = capture}));
  EXPECT_TRUE(capture->result);
  return capture->result.value_or(fail("no answer"));
}

// The same with `keyring`, a fresh key state and no dialogs.
inline CommandResult through_table(Keyring& keyring, std::string name, Json args) {
  StateRegistry states;
  states.add(std::make_shared<KeysState>());
  AppHandle app;
  app.states = &states;
  app.keyring = &keyring;
  return call_through(app, std::move(name), std::move(args));
}

// The phone's side of device linking: reads the QR text and seals an account key for the session.
struct Phone {
  Uuid request;
  Bytes session_public;
  Bytes link_secret;

  explicit Phone(const std::string& qr) {
    EXPECT_EQ(qr.size(), 180u);
    EXPECT_EQ(qr.substr(0, 14), "velmor-link:1:");
    request = *Uuid::parse(qr.substr(14, 36));
    session_public = *hex_decode(qr.substr(51, 64));
    link_secret = *hex_decode(qr.substr(116, 64));
  }

  std::string envelope(const AccountKey& key, const Uuid& user, std::optional<Uuid> for_request = std::nullopt) const {
    auto sealed = seal_key_envelope(key.key.span(), session_public, link_secret, kDeviceLinkKekLabel,
                                    device_link_aad(user, for_request.value_or(request), key.key_id));
    return sealed->base64();
  }
};

inline std::string join_words(const Json& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w.get<std::string>();
  return out;
}

}  // namespace velmor::test
