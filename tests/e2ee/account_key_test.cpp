/*
 * Fixes the form in which the account key and the recovery phrase draft lie in the keyring, and
 * how damage differs from a failing store. StoredKey turns a key into JSON text and back;
 * save_account_key and load_account_key keep that text under an entry named after the user. The
 * tests read or plant the raw item through MemoryKeyring, so both directions are checked against
 * known text. A load can fail, succeed with nothing or succeed with a value, which is why results
 * are tested twice, as in loaded && *loaded.
 */
#include "e2ee/account_key.hpp"

#include <gtest/gtest.h>

#include "common/encoding.hpp"
#include "e2ee/primitives.hpp"
#include "platform/keyring.hpp"

namespace velmor {
namespace {

const Uuid kUser = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
// Both entry names are written out rather than built from kUser, so a change in naming, which
// would leave stored items unfound, fails these tests.
const std::string kKeyEntry = "account-key.0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kDraftEntry = "recovery-phrase-draft.0f8fad5b-d9cb-469f-a165-70867728950e";

// Different fills give keys that can be told apart, while the key id stays the same.
AccountKey sample_key(std::uint8_t fill = 0x11) {
  return AccountKey{SecretBytes(Bytes(32, fill)), *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7")};
}

TEST(StoredKey, WritesTheCompactThreeMemberForm) {
  SecretString text = StoredKey::encode(sample_key());
  EXPECT_EQ(text.view(), "{\"v\":1,\"keyId\":\"7c9e6679-7425-40de-944b-e07fc1f90ae7\",\"key\":\"" +
                             base64_encode(Bytes(32, 0x11)) + "\"}");
  // 7 characters for the brace and version, 9 + 36 + 2 for the key id, 7 + 44 + 2 for the key,
  // whose 32 bytes take 44 base64 characters: 107.
  EXPECT_EQ(text.view().size(), 107u);
  auto back = StoredKey::decode(text.view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key, sample_key().key);
  EXPECT_EQ(back->key_id, sample_key().key_id);
}

TEST(StoredKey, ReadsOnlyWellFormedItems) {
  const std::string id = "\"7c9e6679-7425-40de-944b-e07fc1f90ae7\"";
  const std::string key = "\"" + base64_encode(Bytes(32, 0x11)) + "\"";
  // Reading is looser than writing: member order, white space, unknown members and an undashed id
  // in capitals all pass. The version has to be the integer 1, so "1" and 1.0 fail. A member given
  // twice is refused even when both values agree, but the v and key nested inside note do not
  // count as repeats.
  struct Case {
    std::string text;
    bool usable;
  } cases[] = {
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":" + key + "}", true},
      {" { \"key\" : " + key + " , \"keyId\" : " + id + " , \"v\" : 1 }\n", true},
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":" + key + ",\"note\":{\"v\":2,\"key\":[1]}}", true},
      {"{\"v\":1,\"keyId\":\"7C9E6679742540DE944BE07FC1F90AE7\",\"key\":" + key + "}", true},
      {"{\"v\":2,\"keyId\":" + id + ",\"key\":" + key + "}", false},
      {"{\"v\":\"1\",\"keyId\":" + id + ",\"key\":" + key + "}", false},
      {"{\"v\":1.0,\"keyId\":" + id + ",\"key\":" + key + "}", false},
      {"{\"v\":1.5,\"keyId\":" + id + ",\"key\":" + key + "}", false},
      {"{\"v\":-1,\"keyId\":" + id + ",\"key\":" + key + "}", false},
      {"{\"v\":1,\"v\":1,\"keyId\":" + id + ",\"key\":" + key + "}", false},
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":" + key + ",\"key\":" + key + "}", false},
      {"{\"v\":1,\"keyId\":" + id + "}", false},
      {"{\"v\":1,\"keyId\":7,\"key\":" + key + "}", false},
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":[" + key + "]}", false},
      {"{\"v\":1,\"keyId\":\"not-an-id\",\"key\":" + key + "}", false},
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":\"" + base64_encode(Bytes(31, 1)) + "\"}", false},
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":\"" + base64_encode(Bytes(33, 1)) + "\"}", false},
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":\"not base64!\"}", false},
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":" + key + "} x", false},
      {"{\"v\":1,\"keyId\":" + id + ",\"key\":" + key + "}{}", false},
      {"[{\"v\":1,\"keyId\":" + id + ",\"key\":" + key + "}]", false},
      {"\"text\"", false},
      {"", false},
      {"{\"v\":1,", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoredKey::decode(c.text).has_value(), c.usable) << c.text;
  }
}

TEST(AccountKeyItem, SavesLoadsAndReplaces) {
  MemoryKeyring keyring;
  auto none = load_account_key(keyring, kUser);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ASSERT_TRUE(save_account_key(keyring, kUser, sample_key(1)));
  ASSERT_TRUE(save_account_key(keyring, kUser, sample_key(2)));
  // The second save replaces the first instead of adding an item beside it, so the entry now holds
  // the key made of 2s.
  EXPECT_EQ(keyring.size(), 1u);
  auto stored = keyring.get(kKeychainService, kKeyEntry);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->view(), StoredKey::encode(sample_key(2)).view());

  auto loaded = load_account_key(keyring, kUser);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->key, sample_key(2).key);
}

TEST(AccountKeyItem, DamagedItemsCountAsNoKey) {
  MemoryKeyring keyring;
  // A lone wrong version, bytes that are not UTF-8 and an empty text all load as success without a
  // key, the same outcome as an entry that is not there.
  for (std::string text : {std::string("{\"v\":2}"), std::string("\xff\xfe"), std::string("")}) {
    ASSERT_TRUE(keyring.set(kKeychainService, kKeyEntry, text));
    auto loaded = load_account_key(keyring, kUser);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
  }
}

TEST(AccountKeyItem, ALockedKeychainIsAnErrorNotAMissingKey) {
  MemoryKeyring keyring;
  ASSERT_TRUE(save_account_key(keyring, kUser, sample_key()));
  // The key is saved before the keyring locks, so "no key" would be a false answer here; the
  // caller has to see an error it can tell apart.
  keyring.set_unavailable("The keyring is locked.");
  auto loaded = load_account_key(keyring, kUser);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, KeychainError::ReadFailed);
  EXPECT_EQ(loaded.error().detail, "The keyring is locked.");
  auto draft = load_phrase_draft(keyring, kUser);
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().kind, KeychainError::ReadFailed);
  EXPECT_EQ(draft.error().detail, "The keyring is locked.");
}

TEST(AccountKeyItem, AFailedSaveReportsTheStoresText) {
  MemoryKeyring keyring;
  ASSERT_TRUE(save_account_key(keyring, kUser, sample_key()));
  // Switched on after one save went through, so it is the replacing of an item that fails. The
  // store's own words have to arrive unchanged in detail.
  keyring.set_write_failure("disk full");
  auto saved = save_account_key(keyring, kUser, sample_key(2));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, KeychainError::SaveFailed);
  EXPECT_EQ(saved.error().detail, "disk full");
}

TEST(PhraseDraft, RoundTripsAndIgnoresDamage) {
  MemoryKeyring keyring;
  EXPECT_FALSE(*load_phrase_draft(keyring, kUser));
  delete_phrase_draft(keyring, kUser);  // nothing there: silent

  Bytes entropy(32, 0x42);
  save_phrase_draft(keyring, kUser, entropy);
  // The draft is the bare base64 of its 32 bytes, with no JSON or version around it.
  EXPECT_EQ(keyring.get(kKeychainService, kDraftEntry)->view(), base64_encode(entropy));
  auto draft = load_phrase_draft(keyring, kUser);
  ASSERT_TRUE(draft && *draft);
  EXPECT_EQ(**draft, SecretBytes(entropy));

  // The 31 and 33 byte texts are valid base64, so it is the length check that has to turn them
  // away.
  for (std::string text : {base64_encode(Bytes(31, 1)), std::string("not base64"), base64_encode(Bytes(33, 1))}) {
    ASSERT_TRUE(keyring.set(kKeychainService, kDraftEntry, text));
    EXPECT_FALSE(*load_phrase_draft(keyring, kUser)) << text;
  }
  delete_phrase_draft(keyring, kUser);
  // The loop left a damaged text under the entry; deleting has to work for that as well.
  EXPECT_EQ(keyring.size(), 0u);

  keyring.set_write_failure("refused");
  save_phrase_draft(keyring, kUser, entropy);  // ignored
  // The size shows that the refused write left nothing behind, and reaching this line shows that
  // the failure did not throw.
  EXPECT_EQ(keyring.size(), 0u);
}

}  // namespace
}  // namespace velmor
