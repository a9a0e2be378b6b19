/*
 * Follows linking from the computer's side: `begin` opens a session and yields a QR text, `Phone`
 * reads that text and seals an account key for it, and `finish` opens the envelope and stores the
 * key. The state holds one session at a time. A successful finish, a cancel, an expiry or a newer
 * begin ends it, while an envelope that can't be opened or a failed save leaves it ready for
 * another try. Time comes from a clock that the fixture moves by hand.
 */
#include <gtest/gtest.h>

#include "commands/keys.hpp"
#include "common/encoding.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/envelope.hpp"
#include "e2ee/labels.hpp"
#include "keys_support.hpp"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::failure;
using test::id;
using test::Phone;
using test::through_table;

// Also the answer when there is no session at all, as after a finish or a cancel, and not just
// when a newer one took its place.
const std::string kReplaced = "This code was replaced. Scan the new one.";
const std::string kExpired = "This code expired. Scan the new one.";
const std::string kUnreadable = "Couldn't unlock with that code. Try scanning again.";

struct Link : ::testing::Test {
  MemoryKeyring keyring;
  KeysState state;
  UptimeDuration now = 1000s;
  Uuid user = Uuid::random();
  AccountKey key{SecretBytes(Bytes(32, 0x5c)), Uuid::random()};

  Link() {
    // The clock reads `now` through the fixture at each call, so changing `now` in a test takes
    // effect at once.
    state.clock = [this] { return now; };
  }
  Json begin() { return answer(keys_link_begin(state)); }
  // Without a `key_id` the fixture's own is sent. Text that is no id parses to an empty value,
  // which `LateId` carries into the command so that the command itself rejects it.
  CommandResult finish(const Json& begun, const std::string& envelope, std::optional<std::string> key_id = {}) {
    return keys_link_finish(state, keyring, nullptr, user, id(begun["request_id"].get<std::string>()),
                            LateId{Uuid::parse(key_id.value_or(key.key_id.text()))}, envelope);
  }
};

TEST_F(Link, BeginShowsTheSessionToThePhone) {
  Json begun = begin();
  std::vector<std::string> keys;
  for (auto it = begun.begin(); it != begun.end(); ++it) keys.push_back(it.key());
  // The order is part of the check: `Json` keeps fields as they were inserted, where a sorted
  // object would put `public_key` first.
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "public_key", "qr"}));
  std::string qr = begun["qr"];
  Phone phone(qr);
  EXPECT_EQ(phone.request.text(), begun["request_id"].get<std::string>());
  EXPECT_EQ(base64_encode(phone.session_public), begun["public_key"].get<std::string>());
  EXPECT_EQ(qr.substr(50, 1), ":");
  EXPECT_EQ(qr.find_first_not_of("0123456789abcdef:", 51), std::string::npos);
  // The upper half of byte 6 holds the version of a UUID, and 4 means a random one.
  EXPECT_EQ(Uuid::parse(begun["request_id"].get<std::string>())->bytes[6] >> 4, 4);
}

TEST_F(Link, FinishStoresTheKeyAndEndsTheSession) {
  // An unfinished phrase draft is left in the keyring to show that linking removes it.
  save_phrase_draft(keyring, user, Bytes(32, 1));
  Json begun = begin();
  Phone phone(begun["qr"]);
  EXPECT_TRUE(answer(finish(begun, phone.envelope(key, user))).is_null());

  auto stored = load_account_key(keyring, user);
  // The first test asks whether the keyring could be read, the second whether a key was found.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->key, key.key);
  EXPECT_EQ((*stored)->key_id, key.key_id);
  EXPECT_FALSE(*load_phrase_draft(keyring, user));
  EXPECT_FALSE(state.link);

  // The envelope is as good as before; it fails because its session was used up.
  EXPECT_EQ(failure(finish(begun, phone.envelope(key, user))), kReplaced);
  EXPECT_TRUE(answer(keys_link_cancel(state)).is_null());
}

TEST_F(Link, ANewBeginReplacesTheOldSession) {
  Json old_session = begin();
  Json new_session = begin();
  EXPECT_NE(old_session["request_id"], new_session["request_id"]);
  // The envelope fits the old session, so the refusal comes from the request id. This failed
  // attempt must not disturb the new session, which finishes next.
  EXPECT_EQ(failure(finish(old_session, Phone(old_session["qr"]).envelope(key, user))), kReplaced);
  EXPECT_TRUE(finish(new_session, Phone(new_session["qr"]).envelope(key, user)));
}

TEST_F(Link, CancelDiscardsTheSession) {
  Json begun = begin();
  EXPECT_TRUE(answer(keys_link_cancel(state)).is_null());
  EXPECT_EQ(failure(finish(begun, Phone(begun["qr"]).envelope(key, user))), kReplaced);
}

TEST_F(Link, TheSessionLastsThreeHundredThirtySecondsOfUptime) {
  Json begun = begin();
  std::string envelope = Phone(begun["qr"]).envelope(key, user);
  // The limit is inclusive: a session begun at 1000s still works at 1330s. The next one begins at
  // 1330s and is over one nanosecond past 1660s.
  now += 330s;
  // An unreadable envelope tells the two outcomes apart without ending the session, so the good
  // envelope can still be used at the same instant.
  EXPECT_EQ(failure(finish(begun, "not base64")), kUnreadable);  // still within its time
  EXPECT_TRUE(finish(begun, envelope));

  begun = begin();
  envelope = Phone(begun["qr"]).envelope(key, user);
  now += 330s + 1ns;
  EXPECT_EQ(failure(finish(begun, envelope)), kExpired);
  EXPECT_FALSE(state.link);
  // Noticing the expiry discards the session, so the same call now gets the other message.
  EXPECT_EQ(failure(finish(begun, envelope)), kReplaced);

  // A clock reading before the start counts as no time passed.
  begun = begin();
  now -= 10s;
  EXPECT_TRUE(finish(begun, Phone(begun["qr"]).envelope(key, user)));
}

TEST_F(Link, EnvelopesThatDoNotOpenKeepTheSession) {
  Json begun = begin();
  Phone phone(begun["qr"]);
  // Works on the decoded bytes, so that each damaged variant is still valid base64 and fails at
  // the envelope, not at decoding.
  Bytes good = *base64_decode(phone.envelope(key, user));
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes longer = good;
  longer.push_back(0);
  Bytes damaged = good;
  damaged[50] ^= 1;
  // Besides damaged bytes, the list has intact envelopes sealed for another user or under another
  // key id: the ids are bound into the envelope, and a mismatch is reported just like damage.
  const std::string bad[] = {
      base64_encode(shorter),
      base64_encode(longer),
      base64_encode(damaged),
      phone.envelope(key, Uuid::random()),
      phone.envelope(key, user, Uuid::random()),
      phone.envelope(AccountKey{key.key, Uuid::random()}, user),
      "not base64",
      base64_encode(Bytes(92, 0)),  // an ephemeral key of small order: the shared secret is all zeros
  };
  for (const auto& envelope : bad) EXPECT_EQ(failure(finish(begun, envelope)), kUnreadable) << envelope;
  // None of the failed attempts may have written a key, and the good envelope must still open
  // afterwards.
  EXPECT_EQ(keyring.size(), 0u);
  EXPECT_TRUE(finish(begun, base64_encode(good)));
}

TEST_F(Link, IdsAreCheckedInTheirOrder) {
  Json begun = begin();
  Phone phone(begun["qr"]);
  std::string envelope = phone.envelope(key, user);
  // Takes the ids as plain text, so that a malformed one can be sent through the command table,
  // where the user and request ids are decoded.
  auto args = [&](std::string user_id, std::string request, std::string key_id) {
    return Json{{"userId", user_id}, {"requestId", request}, {"keyId", key_id}, {"wrappedAccountKey", envelope}};
  };
  EXPECT_EQ(failure(through_table(keyring, "keys_link_finish", args("nope", begun["request_id"], key.key_id.text()))),
            "Invalid id");
  EXPECT_EQ(failure(through_table(keyring, "keys_link_finish", args(user.text(), "nope", key.key_id.text()))),
            "Invalid id");
  // A bad key id is noticed only after the session checks, and keeps the session.
  EXPECT_EQ(failure(finish(begun, envelope, "nope")), "Invalid id");
  // Both the request and the key id are wrong here; the session message wins, which proves that
  // the session is checked first.
  EXPECT_EQ(failure(keys_link_finish(state, keyring, nullptr, user, Uuid::random(), LateId{}, envelope)), kReplaced);
  // Ids in another form name the same session and user.
  std::string upper_request = begun["request_id"];
  // The cast to unsigned char is needed because `toupper` is undefined for negative values.
  for (char& c : upper_request) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(keys_link_finish(state, keyring, nullptr, id("{" + user.text() + "}"), id(upper_request),
                               LateId{key.key_id}, envelope));
}

TEST_F(Link, AFailedSaveKeepsTheSession) {
  Json begun = begin();
  std::string envelope = Phone(begun["qr"]).envelope(key, user);
  keyring.set_write_failure("locked");
  // The session may be dropped just after the key is stored; otherwise a locked keyring would
  // force the user to scan a new code.
  EXPECT_EQ(failure(finish(begun, envelope)), "Couldn't save your key to the system keychain: locked");
  keyring.set_write_failure(std::nullopt);
  EXPECT_TRUE(finish(begun, envelope));
}

}  // namespace
}  // namespace velmor
