// A page script must not swap the account key on this computer for one whose phrase it knows:
// every command that would save another key over the stored one waits for the user's yes in the
// program's own dialog, and the commands that store the first key, or the same key again, ask nothing.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

#include "commands/keys.hpp"
#include "e2ee/account_key.hpp"
#include "keys_support.hpp"

namespace velmor {
namespace {

using test::answer;
using test::failure;
using test::Phone;

const std::string kReplaceQuestion = "Replace the encryption key on this computer?";
const std::string kRefused(kKeyReplaceCancelled);

// One computer as the pages reach it: its keychain, its key state and the user at its dialogs.
struct Computer {
  MemoryKeyring keyring;
  std::shared_ptr<KeysState> keys = std::make_shared<KeysState>();
  StateRegistry states;
  test::ScriptedPrompts prompts;
  AppHandle app;

  Computer() {
    states.add(keys);
    app.states = &states;
    app.keyring = &keyring;
    app.prompts = &prompts;
  }
  CommandResult call(std::string name, Json args) { return test::call_through(app, std::move(name), std::move(args)); }

  std::optional<AccountKey> key(const Uuid& user) {
    auto stored = load_account_key(keyring, user);
    EXPECT_TRUE(stored);
    return stored ? std::move(*stored) : std::nullopt;
  }
  std::optional<std::string> draft(const Uuid& user) {
    auto item = keyring.get(kKeychainService, "recovery-phrase-draft." + user.text());
    return item ? std::optional(std::string(item->view())) : std::nullopt;
  }
  // What a refusal must leave as it was, secrets included.
  auto pending() {
    std::vector<std::tuple<std::string, std::string, Bytes, Bytes>> setups;
    for (const auto& [user, setup] : keys->setups)
      setups.emplace_back(user.text(), setup.account_key.key_id.text(),
                          Bytes(setup.account_key.key.span().begin(), setup.account_key.key.span().end()),
                          Bytes(setup.entropy.span().begin(), setup.entropy.span().end()));
    return std::tuple(setups, keys->link ? keys->link->request_id.text() : std::string());
  }
  std::size_t replace_questions() const {
    return static_cast<std::size_t>(std::ranges::count(prompts.asked, kReplaceQuestion, &Confirmation::question));
  }
};

// A key set up on `computer`, and what its owner keeps: the phrase and the backend's record.
struct SetUp {
  std::string phrase;
  Json record;
};

SetUp set_up(Computer& computer, const Uuid& user, bool reset = false) {
  SetUp made;
  Json prepared = answer(computer.call("keys_prepare_setup", {{"userId", user.text()}, {"reset", reset}}));
  made.phrase = test::join_words(prepared["words"]);
  made.record = answer(computer.call("keys_commit_setup", {{"userId", user.text()}}));
  EXPECT_TRUE(computer.call("keys_finish_setup", {{"userId", user.text()}}));
  return made;
}

Json restore_args(const Uuid& user, const SetUp& from) {
  return {{"userId", user.text()},
          {"phrase", from.phrase},
          {"keyId", from.record["key_id"]},
          {"recoverySalt", from.record["recovery_salt"]},
          {"recoveryWrappedAccountKey", from.record["recovery_wrapped_account_key"]}};
}

// One user with a computer of their own here and a key made elsewhere.
struct Replacing {
  Uuid user = Uuid::random();
  Computer here;
  // The same account set up elsewhere, as a script could do with the commands: another key, its
  // phrase and its record.
  Computer elsewhere;
  SetUp other;
  std::optional<AccountKey> other_key;

  Replacing() {
    elsewhere.prompts.yes = false;
    other = set_up(elsewhere, user);
    other_key = elsewhere.key(user);
  }

  CommandResult link_in(const AccountKey& key) {
    Json begun = answer(here.call("keys_link_begin", Json::object()));
    return link_finish(begun, key);
  }
  CommandResult link_finish(const Json& begun, const AccountKey& key) {
    return here.call("keys_link_finish", {{"userId", user.text()},
                                          {"requestId", begun["request_id"]},
                                          {"keyId", key.key_id.text()},
                                          {"wrappedAccountKey", Phone(begun["qr"]).envelope(key, user)}});
  }
};

TEST(KeysReplacing, EveryCommandThatWouldSaveAnotherKeyAsksFirst) {
  struct Case {
    std::string name;
    // Leaves a key stored here, and whatever the replacing call needs.
    std::function<void(Replacing&)> arrange;
    std::function<CommandResult(Replacing&)> replace;
    // After a yes: what finishes the operation, asking nothing more.
    std::function<void(Replacing&)> finish = [](Replacing&) {};
  };
  auto own_key = [](Replacing& t) { set_up(t.here, t.user); };
  Json begun;
  const Case cases[] = {
      {"set-up with a new key, asked at prepare before any words are shown", own_key,
       [](Replacing& t) { return t.here.call("keys_prepare_setup", {{"userId", t.user.text()}, {"reset", true}}); },
       [](Replacing& t) {
         ASSERT_TRUE(t.here.call("keys_commit_setup", {{"userId", t.user.text()}}));
         ASSERT_TRUE(t.here.call("keys_commit_setup", {{"userId", t.user.text()}}));  // a retry
       }},
      {"commit over a key stored after its prepare",
       [](Replacing& t) {
         ASSERT_TRUE(t.here.call("keys_prepare_setup", {{"userId", t.user.text()}, {"reset", false}}));
         ASSERT_TRUE(t.here.call("keys_restore", restore_args(t.user, t.other)));
       },
       [](Replacing& t) { return t.here.call("keys_commit_setup", {{"userId", t.user.text()}}); }},
      {"restore from a record of another key", own_key,
       [](Replacing& t) { return t.here.call("keys_restore", restore_args(t.user, t.other)); }},
      {"link with another key", [&](Replacing& t) {
         own_key(t);
         begun = answer(t.here.call("keys_link_begin", Json::object()));
       },
       [&](Replacing& t) { return t.link_finish(begun, *t.other_key); }},
      {"link with other bytes under the stored key id", [&](Replacing& t) {
         own_key(t);
         begun = answer(t.here.call("keys_link_begin", Json::object()));
       },
       [&](Replacing& t) {
         return t.link_finish(begun, AccountKey{SecretBytes(Bytes(32, 7)), t.here.key(t.user)->key_id});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Replacing t;
    c.arrange(t);
    std::optional<AccountKey> before = t.here.key(t.user);
    ASSERT_TRUE(before);
    auto draft = t.here.draft(t.user);
    auto pending = t.here.pending();
    ASSERT_EQ(t.here.replace_questions(), 0u);

    t.here.prompts.yes = false;
    EXPECT_EQ(failure(c.replace(t)), kRefused);
    EXPECT_EQ(t.here.replace_questions(), 1u);
    if (!t.here.prompts.asked.empty()) EXPECT_EQ(t.here.prompts.asked.back().accept, "Replace");
    std::optional<AccountKey> kept = t.here.key(t.user);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->key_id, before->key_id);
    EXPECT_EQ(kept->key, before->key);
    EXPECT_EQ(t.here.draft(t.user), draft);
    EXPECT_EQ(t.here.pending(), pending);

    // Without a dialog to ask in, the answer is no.
    t.here.app.prompts = nullptr;
    EXPECT_EQ(failure(c.replace(t)), kRefused);
    t.here.app.prompts = &t.here.prompts;

    t.here.prompts.yes = true;
    ASSERT_TRUE(c.replace(t));
    c.finish(t);
    EXPECT_EQ(t.here.prompts.asked.size(), 2u);
    std::optional<AccountKey> after = t.here.key(t.user);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->key_id == before->key_id && after->key == before->key);
  }
}

// First set-up, restore on a computer without the key, linking a new computer, and the same key
// saved again: none of these gives a stored key away, so none of them asks.
TEST(KeysReplacing, StoringTheFirstKeyOrTheSameOneAgainAsksNothing) {
  struct Case {
    std::string name;
    // Answers the key id that should be stored afterwards.
    std::function<std::string(Replacing&)> run;
  };
  auto restore = [](Replacing& t) {
    EXPECT_TRUE(t.here.call("keys_restore", restore_args(t.user, t.other)));
    return t.other_key->key_id.text();
  };
  auto link = [](Replacing& t) {
    EXPECT_TRUE(t.link_in(*t.other_key));
    return t.other_key->key_id.text();
  };
  const Case cases[] = {
      {"first set-up", [](Replacing& t) { return set_up(t.here, t.user).record["key_id"].get<std::string>(); }},
      {"first set-up with a new key",
       [](Replacing& t) { return set_up(t.here, t.user, true).record["key_id"].get<std::string>(); }},
      {"restore on a computer without the key", restore},
      {"restore of the stored key", [&](Replacing& t) { restore(t); return restore(t); }},
      {"link on a new computer", link},
      {"link of the stored key", [&](Replacing& t) { link(t); return link(t); }},
      {"link, then restore of the same key", [&](Replacing& t) { link(t); return restore(t); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Replacing t;
    t.here.prompts.yes = false;
    std::string stored = c.run(t);
    EXPECT_TRUE(t.here.prompts.asked.empty());
    EXPECT_EQ(answer(t.here.call("keys_local_id", {{"userId", t.user.text()}})), stored);
  }
}

// A keychain that cannot be read must not pass for one without a key: the save would then go
// ahead without asking.
TEST(KeysReplacing, AnUnreadableKeychainIsNotTakenForNoKey) {
  Replacing t;
  set_up(t.here, t.user);
  t.here.keyring.set_unavailable("The keyring is locked.");
  const std::string locked = "Couldn't read your key from the system keychain: The keyring is locked.";
  EXPECT_EQ(failure(t.here.call("keys_prepare_setup", {{"userId", t.user.text()}, {"reset", true}})), locked);
  EXPECT_EQ(failure(t.here.call("keys_restore", restore_args(t.user, t.other))), locked);
  EXPECT_EQ(failure(t.link_in(*t.other_key)), locked);
  EXPECT_TRUE(t.here.prompts.asked.empty());
}

}  // namespace
}  // namespace velmor
