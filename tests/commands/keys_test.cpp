/*
 * Drives the key commands over a keychain in memory, mostly by direct calls that share one
 * KeysState, and through the command table where the decoding of ids is the point. A set-up goes
 * through prepare, commit and finish in that order. Prepare leaves a phrase draft in the keychain
 * and a pending set-up in the state, commit stores the account key and answers the recovery
 * record, and finish drops both the draft and the pending set-up. Restore needs none of that
 * state: the phrase and a record are enough to put the key into another keychain. Failures are
 * compared by their exact message, so the order of checks inside a command is tested too.
 */
#include "commands/keys.hpp"

#include <gtest/gtest.h>

#include "common/encoding.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/phrase.hpp"
#include "e2ee/primitives.hpp"
#include "keys_support.hpp"

namespace velmor {
namespace {

using test::answer;
using test::failure;
using test::id;
using test::through_table;
using test::join_words;

const std::string kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The name ends in the lower-case, hyphenated id, so the draft is found here only if the commands
// bring an id given in another spelling to this form.
const std::string kDraftEntry = "recovery-phrase-draft." + kUser;
const std::string kWrongPhrase = "That recovery phrase doesn't match this account.";
// The words after the colon are the reason the tests hand to set_unavailable; the commands put
// their own text before it.
const std::string kLocked = "Couldn't read your key from the system keychain: The keyring is locked.";

// Passes no dialog, so it suits keychains that hold no key yet: a restore over another key would
// be refused for want of a yes. The key id is parsed before the call, which is why malformed ids
// are tested through the table instead.
CommandResult restore_into(Keyring& keyring, const std::string& phrase, const Json& record) {
  return keys_restore(keyring, nullptr, id(kUser), phrase, LateId{id(record["key_id"].get<std::string>())},
                      record["recovery_salt"].get<std::string>(),
                      record["recovery_wrapped_account_key"].get<std::string>());
}

// GoogleTest builds a new fixture for each test, so no key, draft or pending set-up carries over.
// The scripted user says yes until a test changes that.
struct Keys : ::testing::Test {
  MemoryKeyring keyring;
  KeysState state;
  test::ScriptedPrompts prompts;

  // For calls that must succeed: on an error, answer() records a test failure and gives null JSON.
  // Tests that expect a refusal call the command itself.
  Json prepare(bool reset = false, const std::string& user = kUser) {
    return answer(keys_prepare_setup(state, keyring, &prompts, id(user), reset));
  }
  Json commit(const std::string& user = kUser) { return answer(keys_commit_setup(state, keyring, &prompts, id(user))); }
  Json local_id(const std::string& user = kUser) { return answer(keys_local_id(keyring, id(user))); }
  bool has_draft() { return keyring.get(kKeychainService, kDraftEntry).has_value(); }
};

TEST_F(Keys, SetUpCommitsTheKeyAndItsRecoveryRecord) {
  Json prepared = prepare();
  ASSERT_EQ(prepared["words"].size(), 24u);
  EXPECT_TRUE(prepared["fresh"].get<bool>());
  // Sorted keys would put "fresh" first, so this holds only if the answer keeps the order in which
  // its members were added.
  EXPECT_EQ(prepared.begin().key(), "words");
  EXPECT_TRUE(has_draft());
  EXPECT_TRUE(local_id().is_null());  // nothing is stored before commit

  Json record = commit();
  // The order of the members is checked as well as their names: sorted, "public_key" would come
  // before "recovery_salt".
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"key_id", "key_version", "recovery_salt", "recovery_wrapped_account_key",
                                            "public_key"}));
  EXPECT_EQ(record["key_version"], 1);
  // 32 bytes make 44 base64 characters: ten full groups of three bytes and one padded group, four
  // characters each. The wrapped key's 80 characters hold up to 60 bytes, so it is longer than a
  // bare 32-byte key would be.
  EXPECT_EQ(record["recovery_salt"].get<std::string>().size(), 44u);
  EXPECT_EQ(record["recovery_wrapped_account_key"].get<std::string>().size(), 80u);
  EXPECT_EQ(record["public_key"].get<std::string>().size(), 44u);
  EXPECT_EQ(local_id(), record["key_id"]);

  // keys_public_key is given the keychain and no state, so a match shows that the record's public
  // key belongs to the key that was really stored.
  Json published = answer(keys_public_key(keyring, id(kUser)));
  EXPECT_EQ(published, Json({{"key_id", record["key_id"]}, {"public_key", record["public_key"]}}));

  EXPECT_TRUE(answer(keys_finish_setup(state, keyring, id(kUser))).is_null());
  EXPECT_FALSE(has_draft());
  // Commit works from the pending set-up, which finish removed; the key now in the keychain does
  // not stand in for it.
  EXPECT_EQ(failure(keys_commit_setup(state, keyring, &prompts, id(kUser))), "Start setup again.");
}

TEST_F(Keys, AnUnfinishedSetUpOffersTheSameWordsAgain) {
  Json first = prepare();
  // The draft from the first call is still in the keychain, so the words come from it and "fresh"
  // turns false.
  Json second = prepare();
  EXPECT_EQ(second["words"], first["words"]);
  EXPECT_FALSE(second["fresh"].get<bool>());
  // Even a reset keeps the words of the unfinished draft; only the key follows reset.
  Json third = prepare(true);
  EXPECT_EQ(third["words"], first["words"]);
  EXPECT_FALSE(third["fresh"].get<bool>());

  // Finish is called without a commit. It ends the draft all the same, and as no key was stored
  // the next prepare has nothing to ask about.
  ASSERT_TRUE(keys_finish_setup(state, keyring, id(kUser)));
  Json after = prepare();
  EXPECT_TRUE(after["fresh"].get<bool>());
  EXPECT_NE(after["words"], first["words"]);
}

TEST_F(Keys, ResetDecidesWhetherTheStoredKeyIsKept) {
  prepare();
  std::string original = commit()["key_id"];
  ASSERT_TRUE(keys_finish_setup(state, keyring, id(kUser)));

  // Without a reset the new phrase is made for the key already stored, so the commit answers the
  // same key id.
  prepare(false);
  EXPECT_EQ(commit()["key_id"], original);
  EXPECT_EQ(local_id(), original);

  // No finish followed the last commit, so its draft is still there and supplies the words; the
  // key is a new one regardless.
  prepare(true);
  std::string replaced = commit()["key_id"];
  EXPECT_NE(replaced, original);
  EXPECT_EQ(local_id(), replaced);
}

// Whoever reads the words of a new phrase for the stored key holds that key: a page script must not
// get them without the user's yes in the program's own dialog.
TEST_F(Keys, ANewPhraseForTheStoredKeyWaitsForTheUsersYes) {
  prepare();
  std::string original = commit()["key_id"];
  ASSERT_TRUE(keys_finish_setup(state, keyring, id(kUser)));
  EXPECT_TRUE(prompts.asked.empty());  // nothing to give away before a key is stored

  const std::string cancelled(kNewPhraseCancelled);
  prompts.yes = false;
  EXPECT_EQ(failure(keys_prepare_setup(state, keyring, &prompts, id(kUser), false)), cancelled);
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].question, "Create a new recovery phrase for your encryption key?");
  EXPECT_EQ(prompts.asked[0].accept, "Create");
  // Without a dialog to ask in, the answer is no.
  EXPECT_EQ(failure(keys_prepare_setup(state, keyring, nullptr, id(kUser), false)), cancelled);
  // through_table sets no dialogs on the app, so the command's table entry must lead to the same
  // refusal as the direct call with a null pointer.
  EXPECT_EQ(failure(through_table(keyring, "keys_prepare_setup", {{"userId", kUser}, {"reset", false}})), cancelled);
  EXPECT_FALSE(has_draft());
  // A refused prepare must leave neither a draft nor a pending set-up behind. If one stayed in the
  // state, the commit below could go on without the yes.
  EXPECT_TRUE(state.setups.empty());
  EXPECT_EQ(failure(keys_commit_setup(state, keyring, &prompts, id(kUser))), "Start setup again.");

  prompts.yes = true;
  EXPECT_EQ(prepare(false)["words"].size(), 24u);
  // Two questions after four prepares: the two calls without a dialog had nowhere to record one.
  EXPECT_EQ(prompts.asked.size(), 2u);
  EXPECT_EQ(commit()["key_id"], original);

  // A new key gives nothing of the stored one away: what it asks is whether to replace that key.
  prepare(true);
  // The third question belongs to this prepare, so the commit before it asked nothing: it saved
  // the key that was already stored.
  ASSERT_EQ(prompts.asked.size(), 3u);
  EXPECT_EQ(prompts.asked[2].question, "Replace the encryption key on this computer?");
}

// A commit may be repeated while the set-up is pending. The key stays the same, but each record
// gets its own salt and so its own wrapped key, and the one phrase has to open both.
TEST_F(Keys, EveryCommitIsANewRecordForTheSamePhrase) {
  std::string phrase = join_words(prepare()["words"]);
  Json a = commit();
  Json b = commit();
  EXPECT_EQ(a["key_id"], b["key_id"]);
  EXPECT_EQ(a["public_key"], b["public_key"]);
  EXPECT_NE(a["recovery_salt"], b["recovery_salt"]);
  EXPECT_NE(a["recovery_wrapped_account_key"], b["recovery_wrapped_account_key"]);

  // Restore on a "new computer" from either record.
  for (const Json* record : {&a, &b}) {
    // A new keychain for each record, so that the second restore cannot pass on the strength of
    // the key stored by the first.
    MemoryKeyring fresh;
    ASSERT_TRUE(restore_into(fresh, phrase, *record));
    EXPECT_EQ(answer(keys_local_id(fresh, id(kUser))), a["key_id"]);
    EXPECT_EQ(answer(keys_public_key(fresh, id(kUser)))["public_key"], a["public_key"]);
  }
}

// Each step spells the id differently: no hyphens, braces, a urn prefix, upper case. If the state
// were looked up by the text as given, the commit would answer "Start setup again."
TEST_F(Keys, IdsInAnyFormAddressTheSameSetUpAndItems) {
  prepare(false, "0F8FAD5BD9CB469FA16570867728950E");
  Json record = commit("{0f8fad5b-d9cb-469f-a165-70867728950e}");
  EXPECT_EQ(local_id("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"), record["key_id"]);
  EXPECT_TRUE(has_draft());
  ASSERT_TRUE(keys_finish_setup(state, keyring, id("0F8FAD5B-D9CB-469F-A165-70867728950E")));
  EXPECT_FALSE(has_draft());
}

TEST_F(Keys, FinishWithoutPrepareStillDeletesTheDraft) {
  // The draft is written straight to the keychain while the state stays empty. Finish must not
  // stop at the missing set-up, or the phrase would remain stored.
  save_phrase_draft(keyring, *Uuid::parse(kUser), Bytes(32, 9));
  EXPECT_TRUE(answer(keys_finish_setup(state, keyring, id(kUser))).is_null());
  EXPECT_FALSE(has_draft());
}

TEST_F(Keys, RestoreReportsTheFirstFailingCheck) {
  std::string phrase = join_words(prepare()["words"]);
  Json record = commit();
  std::string key_id = record["key_id"], salt = record["recovery_salt"],
              wrapped = record["recovery_wrapped_account_key"];
  // 24 listed words whose last one carries a matching checksum, so this is a valid phrase that
  // merely belongs to another account. Swapping "art" for "abandon" in the cases below keeps 24
  // listed words but breaks the checksum.
  std::string zeros =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon art";
  // Well formed but naming another key, so the failure comes from the mismatch and not from
  // parsing.
  std::string other_key = Uuid::random().text();
  // The cases follow the order of the checks: user id, word count, spelling, checksum, then
  // whether the record opens. A malformed key id is reported late: with a salt that is not base64
  // the answer is the wrong-phrase message, and "Invalid id" comes only when the rest is right.
  struct Case {
    std::string user, phrase, key_id, salt, wrapped, message;
  } cases[] = {
      {"nope", "x", "nope", "!", "!", "Invalid id"},
      {kUser, "abandon", key_id, salt, wrapped, "Your recovery phrase has 24 words \u2014 this has 1."},
      {kUser,
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon zzz",
       key_id, salt, wrapped, "\u201czzz\u201d isn't a recovery phrase word. Check the spelling."},
      {kUser, zeros.substr(0, zeros.size() - 3) + "abandon", key_id, salt, wrapped,
       "Those words aren't a valid recovery phrase. Check the order and spelling."},
      {kUser, zeros, key_id, salt, wrapped, kWrongPhrase},
      {kUser, phrase, other_key, salt, wrapped, kWrongPhrase},
      {kUser, phrase, "nope", "not base64", wrapped, kWrongPhrase},
      {kUser, phrase, "nope", salt, "not base64", kWrongPhrase},
      {kUser, phrase, "nope", salt, wrapped, "Invalid id"},
      {kUser, phrase, key_id, base64_encode(Bytes(32, 1)), wrapped, kWrongPhrase},
      {kUser, phrase, key_id, salt, wrapped.substr(0, 40), kWrongPhrase},
      {Uuid::random().text(), phrase, key_id, salt, wrapped, kWrongPhrase},
  };
  MemoryKeyring other;
  for (const auto& c : cases) {
    Json args = {{"userId", c.user},       {"phrase", c.phrase},        {"keyId", c.key_id},
                 {"recoverySalt", c.salt}, {"recoveryWrappedAccountKey", c.wrapped}};
    EXPECT_EQ(failure(through_table(other, "keys_restore", args)), c.message) << c.phrase;
  }
  // All cases ran against this one keychain, so an empty one shows that no failed restore stored
  // anything.
  EXPECT_EQ(other.size(), 0u);
}

TEST_F(Keys, RestoreInstallsTheKeyAndDropsTheDraft) {
  std::string phrase = join_words(prepare()["words"]);
  Json record = commit();
  // Another computer where a set-up was left half way.
  MemoryKeyring other;
  KeysState other_state;
  // No dialog is needed here, because this keychain holds no key that could be given away or
  // replaced.
  ASSERT_TRUE(keys_prepare_setup(other_state, other, nullptr, id(kUser), false));
  std::string typed = phrase;
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  // The phrase must be accepted in capitals too.
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(answer(restore_into(other, typed, record)).is_null());
  EXPECT_EQ(answer(keys_local_id(other, id(kUser))), record["key_id"]);
  EXPECT_FALSE(other.get(kKeychainService, kDraftEntry));
  EXPECT_EQ(other_state.setups.size(), 1u);  // restore leaves pending set-ups alone
}

TEST_F(Keys, IdentityAnswersWithoutAKeyAreNull) {
  EXPECT_TRUE(local_id().is_null());
  EXPECT_TRUE(answer(keys_public_key(keyring, id(kUser))).is_null());
  for (const char* command : {"keys_local_id", "keys_public_key"}) {
    EXPECT_EQ(failure(through_table(keyring, command, {{"userId", "0f8fad5b"}})), "Invalid id");
  }
  EXPECT_EQ(failure(through_table(keyring, "keys_prepare_setup", {{"userId", "x"}, {"reset", false}})), "Invalid id");
  EXPECT_EQ(failure(through_table(keyring, "keys_commit_setup", {{"userId", "x"}})), "Invalid id");
  EXPECT_EQ(failure(through_table(keyring, "keys_finish_setup", {{"userId", "x"}})), "Invalid id");
}

// A locked keychain must not read as "no key": set-up would otherwise make a new key and replace
// the one the keychain could not show.
TEST_F(Keys, ALockedKeychainIsReportedNotTakenForNoKey) {
  prepare();
  Json record = commit();
  ASSERT_TRUE(keys_finish_setup(state, keyring, id(kUser)));
  keyring.set_unavailable("The keyring is locked.");

  EXPECT_EQ(failure(keys_local_id(keyring, id(kUser))), kLocked);
  EXPECT_EQ(failure(keys_public_key(keyring, id(kUser))), kLocked);
  EXPECT_EQ(failure(keys_prepare_setup(state, keyring, &prompts, id(kUser), false)), kLocked);
  // Even a reset, which would discard the stored key, has to read it first: whether to ask the
  // user depends on what is there.
  EXPECT_EQ(failure(keys_prepare_setup(state, keyring, &prompts, id(kUser), true)), kLocked);
  EXPECT_EQ(failure(dedupe_tag(keyring, id(kUser), std::string(64, 'a'))), kLocked);
  EXPECT_TRUE(state.setups.empty());

  keyring.set_unavailable(std::nullopt);
  EXPECT_EQ(local_id(), record["key_id"]);
}

TEST_F(Keys, AFailedSaveKeepsThePendingSetUpForARetry) {
  prepare();
  // Set after prepare, which has to write its draft; from here on it is the commit's save that
  // fails.
  keyring.set_write_failure("no space");
  EXPECT_EQ(failure(keys_commit_setup(state, keyring, &prompts, id(kUser))),
            "Couldn't save your key to the system keychain: no space");
  keyring.set_write_failure(std::nullopt);
  // No second prepare: the pending set-up outlived the failed save.
  Json record = commit();
  EXPECT_EQ(local_id(), record["key_id"]);
}

TEST_F(Keys, RestoreReportsAFailedSave) {
  std::string phrase = join_words(prepare()["words"]);
  Json record = commit();
  MemoryKeyring other;
  other.set_write_failure("refused");
  EXPECT_EQ(failure(restore_into(other, phrase, record)), "Couldn't save your key to the system keychain: refused");
}

TEST_F(Keys, DedupeTagsFollowTheAccountKey) {
  const std::string fingerprint = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  EXPECT_TRUE(answer(dedupe_tag(keyring, id(kUser), fingerprint)).is_null());

  prepare();
  commit();
  std::string tag = answer(dedupe_tag(keyring, id(kUser), fingerprint));
  // Three characters of prefix and 64 hex digits make 67.
  EXPECT_EQ(tag.size(), 67u);
  EXPECT_EQ(tag.substr(0, 3), "k1:");
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(answer(dedupe_tag(keyring, id(kUser), fingerprint)), tag);
  // Hex digits in either case mean the same fingerprint, so the tag must not change with them.
  std::string upper = fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(answer(dedupe_tag(keyring, id(kUser), upper)), tag);
  EXPECT_NE(answer(dedupe_tag(keyring, id(kUser), std::string(64, '0'))), tag);

  prepare(true);
  commit();
  EXPECT_NE(answer(dedupe_tag(keyring, id(kUser), fingerprint)), tag);
}

TEST_F(Keys, DedupeChecksItsArgumentsBeforeTheKeychain) {
  // The locked keychain shows the order: if a command read it before checking its arguments, the
  // answer would be the keychain's message.
  keyring.set_unavailable("The keyring is locked.");
  const std::string good(64, 'a');
  // Besides wrong lengths and a letter outside hex, two cases have the right length but end in
  // "+1" and " 1", which a lenient number parser would take for a byte.
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "+1",
                          std::string(62, 'a') + " 1", std::string(63, 'a') + "g", std::string()}) {
    EXPECT_EQ(failure(dedupe_tag(keyring, id(kUser), bad)), "bad fingerprint") << bad;
  }
  EXPECT_EQ(failure(through_table(keyring, "dedupe_tag", {{"userId", "nope"}, {"fingerprint", good}})), "Invalid id");
  EXPECT_EQ(failure(through_table(keyring, "dedupe_tag", {{"userId", "nope"}, {"fingerprint", "x"}})), "Invalid id");
}

}  // namespace
}  // namespace velmor
