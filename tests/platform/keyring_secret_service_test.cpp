// The keychain items over the desktop's Secret Service. Needs a session bus with a keyring (the
// end-to-end harness runs gnome-keyring); skipped where there is none.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/encoding.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/primitives.hpp"
#include "platform/keyring.hpp"

namespace velmor {
namespace {

// Tests write to the real session keyring under this service name, apart from the account-key
// item, which goes under kKeychainService.
constexpr std::string_view kTestService = "app.velmor.e2ee.test";

// Gives null when no bus address is set or when the probe comes back Unavailable. The probe asks
// for a random account, so a working service answers with a miss. Errors of other kinds still
// return the keyring, so the tests run and show them.
std::unique_ptr<Keyring> session_keyring() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return nullptr;
  auto keyring = make_secret_service_keyring();
  auto probe = keyring->get(kTestService, "probe." + Uuid::random().text());
  if (!probe && probe.error().kind == KeyringError::Unavailable) return nullptr;
  return keyring;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the test running with a null keyring.
#define REQUIRE_SESSION_KEYRING(name) \
  auto name = session_keyring();      \
  if (!name) GTEST_SKIP() << "no Secret Service on a session bus"

TEST(SecretServiceKeyring, StoresReplacesAndRemovesOneTextPerEntry) {
  REQUIRE_SESSION_KEYRING(keyring);
  // A random account starts out absent even if an earlier run left entries behind.
  const std::string account = "entry." + Uuid::random().text();
  auto missing = keyring->get(kTestService, account);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, KeyringError::NotFound);

  ASSERT_TRUE(keyring->set(kTestService, account, "first \xc3\xa9"));
  ASSERT_TRUE(keyring->set(kTestService, account, "second"));
  auto got = keyring->get(kTestService, account);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->view(), "second");
  // Another service with the same account is another entry.
  EXPECT_FALSE(keyring->get("app.velmor.other.test", account));

  EXPECT_TRUE(keyring->remove(kTestService, account));
  auto gone = keyring->remove(kTestService, account);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, KeyringError::NotFound);
  EXPECT_FALSE(keyring->get(kTestService, account));
}

TEST(SecretServiceKeyring, HoldsTheAccountKeyItem) {
  REQUIRE_SESSION_KEYRING(keyring);
  Uuid user = Uuid::random();
  AccountKey first{random_key(), Uuid::random()};
  AccountKey second{random_key(), Uuid::random()};
  ASSERT_TRUE(save_account_key(*keyring, user, first));
  // The same user again: the second save must replace the first, and the random keys and ids tell
  // the two apart.
  ASSERT_TRUE(save_account_key(*keyring, user, second));
  auto loaded = load_account_key(*keyring, user);
  ASSERT_TRUE(loaded) << loaded.error().detail;
  // Two layers: the outer result says the read worked, the inner value whether an item was there.
  // After the removal below, the read still works but holds nothing.
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->key, second.key);
  EXPECT_EQ((*loaded)->key_id, second.key_id);
  EXPECT_TRUE(keyring->remove(kKeychainService, "account-key." + user.text()));
  EXPECT_FALSE(*load_account_key(*keyring, user));
}

}  // namespace
}  // namespace velmor
