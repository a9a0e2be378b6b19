// The key commands as the pages reach them: through the dispatcher, with camelCase arguments.
#include <gtest/gtest.h>

#include "commands/keys.hpp"
#include "dispatch/dispatch.hpp"
#include "keys_support.hpp"

namespace velmor {
namespace {

// The handle keeps plain pointers to the registry and the keyring, so both are declared before it
// and outlive it. The `KeysState` in the registry carries what one command leaves for the next.
struct KeysThroughDispatch : ::testing::Test {
  StateRegistry states;
  MemoryKeyring keyring;
  AppHandle app;
  KeysThroughDispatch() {
    app.states = &states;
    app.keyring = &keyring;
    states.add(std::make_shared<KeysState>());
  }
  CommandResult call(std::string name, Json args) { return test::call_through(app, std::move(name), std::move(args)); }
};

// The calls depend on their order: prepare yields the words, commit yields the record, and finish
// completes the setup before the stored id and public key are read. Restore then takes the words
// from the first step and the salt and wrapped key from the second.
TEST_F(KeysThroughDispatch, SetUpRestoreAndTagsAreWired) {
  const std::string user = Uuid::random().text();
  Json prepared = test::answer(call("keys_prepare_setup", {{"userId", user}, {"reset", false}}));
  Json record = test::answer(call("keys_commit_setup", {{"userId", user}}));
  EXPECT_TRUE(test::answer(call("keys_finish_setup", {{"userId", user}})).is_null());
  EXPECT_EQ(test::answer(call("keys_local_id", {{"userId", user}})), record["key_id"]);
  EXPECT_EQ(test::answer(call("keys_public_key", {{"userId", user}}))["public_key"], record["public_key"]);
  EXPECT_TRUE(
      test::answer(call("keys_restore", {{"userId", user},
                                         {"phrase", test::join_words(prepared["words"])},
                                         {"keyId", record["key_id"]},
                                         {"recoverySalt", record["recovery_salt"]},
                                         {"recoveryWrappedAccountKey", record["recovery_wrapped_account_key"]}}))
          .is_null());
  std::string tag = test::answer(call("dedupe_tag", {{"userId", user}, {"fingerprint", std::string(64, 'a')}}));
  // Just the prefix is fixed here.
  EXPECT_EQ(tag.substr(0, 3), "k1:");
  EXPECT_FALSE(call("keys_prepare_setup", {{"userId", user}}));  // "reset" is required

  // A new phrase for the stored key asks the handle's prompts.
  test::ScriptedPrompts prompts;
  app.prompts = &prompts;
  EXPECT_EQ(test::answer(call("keys_prepare_setup", {{"userId", user}, {"reset", false}}))["words"].size(), 24u);
  EXPECT_EQ(prompts.asked.size(), 1u);
}

TEST_F(KeysThroughDispatch, LinkCommandsAreWired) {
  Json begun = test::answer(call("keys_link_begin", Json::object()));
  EXPECT_EQ(begun["qr"].get<std::string>().size(), 180u);
  // "AAAA" is valid base64 for three bytes, far too short for an envelope, so the failure comes
  // from opening it and shows that the arguments reached the command.
  EXPECT_EQ(test::failure(call("keys_link_finish", {{"userId", Uuid::random().text()},
                                                    {"requestId", begun["request_id"]},
                                                    {"keyId", Uuid::random().text()},
                                                    {"wrappedAccountKey", "AAAA"}})),
            "Couldn't unlock with that code. Try scanning again.");
  // The failed finish kept the session, so there is still one to cancel.
  EXPECT_TRUE(test::answer(call("keys_link_cancel", Json::object())).is_null());
}

}  // namespace
}  // namespace velmor
