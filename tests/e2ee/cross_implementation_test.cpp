// The C++ code against values made independently with Node's crypto (make_fixture.mjs): the
// phone, the pages' other clients and this program must agree byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/ids_support.hpp"
#include "commands/keys.hpp"
#include "common/encoding.hpp"
#include "e2ee/device_link.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/identity.hpp"
#include "e2ee/phrase.hpp"
#include "e2ee/recovery.hpp"
#include "platform/keyring.hpp"
#include "test_data.hpp"

namespace velmor {
namespace {

using test::hex;

// gtest builds this anew for each test, so f is read afresh and one test cannot change it for
// another. The helpers dereference parse results unchecked: they rely on the fixture's ids, hex
// and base64 being well formed.
struct CrossImplementation : ::testing::Test {
  Json f = test::fixture_file("cross_implementation.json");
  Uuid id(const char* name) { return *Uuid::parse(f["ids"][name].get<std::string>()); }
  // identity names a block of the fixture that holds an account key in hex together with its key
  // id.
  AccountKey account(const char* identity) {
    const Json& i = f[identity];
    return AccountKey{SecretBytes(hex(i["account_key"].get<std::string>())),
                      *Uuid::parse(i["key_id"].get<std::string>())};
  }
  Bytes b64(const Json& value) { return *base64_decode(value.get<std::string>()); }
};

TEST_F(CrossImplementation, IdentitiesAgree) {
  for (const char* name : {"owner_identity", "recipient_identity"}) {
    const Json& i = f[name];
    Uuid user = *Uuid::parse(i["user_id"].get<std::string>());
    SecretBytes secret = derive_identity_key(user, account(name));
    // The secret is compared before the public key made from it, so a failure shows whether the
    // derivation or the X25519 step disagrees.
    EXPECT_EQ(hex_encode(secret.span()), i["identity_secret"].get<std::string>()) << name;
    EXPECT_EQ(base64_encode(x25519_public_key(secret.span())), i["public_key"].get<std::string>()) << name;
  }
  // Through the command, with the ids written in capitals.
  MemoryKeyring keyring;
  std::string user = f["ids"]["user"];
  ASSERT_TRUE(save_account_key(keyring, id("user"), account("owner_identity")));
  // toupper is undefined for negative values, hence the cast to unsigned char. The key was saved
  // under the id as the fixture writes it, so the command finds it only if capitals parse to the
  // same id.
  for (char& c : user) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto published = keys_public_key(keyring, test::id(user));
  ASSERT_TRUE(published);
  EXPECT_EQ(std::get<Json>(*published)["public_key"], f["owner_identity"]["public_key"]);
}

TEST_F(CrossImplementation, WrappedFileKeyOpens) {
  const Json& w = f["wrapped_file_key"];
  // The owner's copy opens with the account key itself; the grant in the next test needs an
  // identity key derived from one.
  auto file_key = unwrap_own_file_key(b64(w["base64"]), account("owner_identity"), id("track"), id("file"), id("key"));
  ASSERT_TRUE(file_key);
  EXPECT_EQ(hex_encode(file_key->span()), w["file_key"].get<std::string>());
}

TEST_F(CrossImplementation, GrantOpensForTheRecipient) {
  // The recipient's secret comes from the recipient's own user id and account key, so nothing of
  // the owner's is needed to open the grant.
  SecretBytes identity = derive_identity_key(id("recipient_user"), account("recipient_identity"));
  auto file_key = unwrap_grant(b64(f["grant"]["envelope_base64"]), identity.span(), id("track"), id("file"),
                               id("recipient_user"), id("recipient_key"));
  ASSERT_TRUE(file_key);
  EXPECT_EQ(hex_encode(file_key->span()), f["grant"]["file_key"].get<std::string>());
}

TEST_F(CrossImplementation, RecoveryRecordRestores) {
  const Json& r = f["recovery"];
  std::string phrase;
  // This leaves a space after the last word, which keys_restore has to put up with.
  for (const auto& w : r["words"]) phrase += w.get<std::string>() + " ";
  // Here the entropy is turned into words; keys_restore below goes the other way, from the phrase,
  // so both directions are held to the fixture.
  auto words = entropy_to_mnemonic(hex(r["entropy"].get<std::string>()));
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], r["words"][i].get<std::string>());

  // Opened from the raw entropy first: if this passes and the command fails, the fault lies in the
  // phrase or the command, not in the sealed record.
  auto opened = unwrap_recovery(b64(r["recovery_wrapped_account_key_base64"]), id("user"), id("key"),
                                hex(r["entropy"].get<std::string>()), b64(r["salt_base64"]));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, account("owner_identity").key);

  MemoryKeyring keyring;
  ASSERT_TRUE(keys_restore(keyring, nullptr, test::id(f["ids"]["user"].get<std::string>()), phrase,
                           test::late(r["key_id"].get<std::string>()), r["salt_base64"],
                           r["recovery_wrapped_account_key_base64"]));
  // The restored key is looked for in the keyring, since the command has to store it and not only
  // open it.
  auto stored = load_account_key(keyring, id("user"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->key, account("owner_identity").key);
}

TEST_F(CrossImplementation, DeviceLinkEnvelopeOpensForTheSession) {
  const Json& d = f["device_link"];
  // Fixed secrets from the fixture make the QR text and the public key repeatable, so they can be
  // compared exactly.
  LinkSession session{SecretBytes(hex(d["link_key"].get<std::string>())),
                      SecretBytes(hex(d["link_secret"].get<std::string>())),
                      id("link_request"),
                      {}};
  EXPECT_EQ(session.qr_payload(), d["qr"].get<std::string>());
  EXPECT_EQ(base64_encode(session.public_key()), d["public_key_base64"].get<std::string>());

  auto opened = unwrap_device_link(b64(d["envelope_base64"]), session, id("user"), id("link_request"), id("key"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, account("owner_identity").key);
  // The same envelope with only the user changed must not open: an answer meant for one account
  // cannot be taken up by another.
  EXPECT_FALSE(
      unwrap_device_link(b64(d["envelope_base64"]), session, id("recipient_user"), id("link_request"), id("key")));

  // Through the command, as the phone's answer to this session.
  MemoryKeyring keyring;
  KeysState state;
  // The session is moved from here on, so the direct checks on it have to come first. The command
  // finds it in state.link, not among its arguments.
  state.link = std::move(session);
  // A clock that stands at zero keeps the time the test takes out of the result.
  state.clock = [] { return UptimeDuration{}; };
  ASSERT_TRUE(
      keys_link_finish(state, keyring, nullptr, test::id(f["ids"]["user"].get<std::string>()),
                       test::id(d["request_id"].get<std::string>()), test::late(f["ids"]["key"].get<std::string>()),
                       d["envelope_base64"]));
  EXPECT_EQ((*load_account_key(keyring, id("user")))->key, account("owner_identity").key);
}

TEST_F(CrossImplementation, DedupeTagsAgree) {
  MemoryKeyring keyring;
  // The tag is made with the user's account key, so the key has to be in the keyring before the
  // first call.
  ASSERT_TRUE(save_account_key(keyring, id("user"), account("owner_identity")));
  for (const auto& d : f["dedupe"]) {
    auto tag = dedupe_tag(keyring, test::id(f["ids"]["user"].get<std::string>()), d["fingerprint"]);
    ASSERT_TRUE(tag);
    EXPECT_EQ(std::get<Json>(*tag), d["tag"]);
  }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The stand-in backend's phone seals the account key for a link the way the phone app does; its
// frozen envelope must open here.
TEST(StandInPhone, ItsDeviceLinkEnvelopeOpensOnTheDesktop) {
  // The path starts at VELMOR_SOURCE_DIR, so the working directory of the test run is not what
  // finds the fixture.
  std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/dev/backend/test/fixtures/device-link-envelope.json");
  std::stringstream text;
  text << in.rdbuf();
  // If the file could not be opened the text is empty and parse throws, which fails the test
  // instead of passing it over.
  Json d = Json::parse(text.str());
  auto str = [&](const char* key) { return d[key].get<std::string>(); };
  // Unlike the envelope and the account key, which are base64, the two secrets are written in hex
  // here, as the names of their members say.
  LinkSession session{SecretBytes(test::hex(str("link_key_hex"))), SecretBytes(test::hex(str("link_secret_hex"))),
                      *Uuid::parse(str("request_id")), {}};
  EXPECT_EQ(session.qr_payload(), str("qr"));
  // The request id is given twice, once inside the session and once as the id to open for; both
  // come from the same member and so agree.
  auto opened = unwrap_device_link(*base64_decode(str("envelope_base64")), session, *Uuid::parse(str("user_id")),
                                   *Uuid::parse(str("request_id")), *Uuid::parse(str("key_id")));
  ASSERT_TRUE(opened);
  EXPECT_EQ(base64_encode(opened->key.span()), str("account_key_base64"));
}

}  // namespace
}  // namespace velmor
