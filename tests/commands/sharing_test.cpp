#include "commands/sharing.hpp"

#include <gtest/gtest.h>

#include "common/encoding.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/file_key.hpp"
#include "e2ee/identity.hpp"
#include "platform/keyring.hpp"

namespace velmor {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Sharing {
  MemoryKeyring keyring;
  Uuid owner = Uuid::random();
  AccountKey owner_key{random_key(), Uuid::random()};
  Uuid recipient = Uuid::random();
  AccountKey recipient_key{random_key(), Uuid::random()};
  SecretBytes identity = derive_identity_key(recipient, recipient_key);

  Sharing() { EXPECT_TRUE(save_account_key(keyring, owner, owner_key)); }

  struct Track {
    Uuid id = Uuid::random(), file = Uuid::random();
    SecretBytes key = random_key();
  };

  GrantItem item(const Track& t) const {
    return GrantItem{.track_id = t.id.text(),
                     .file_id = t.file.text(),
                     .key_id = owner_key.key_id.text(),
                     .wrapped_file_key = seal_file_key(t.key.span(), owner_key, t.id, t.file).base64(),
                     .recipient_user_id = recipient.text(),
                     .recipient_key_id = recipient_key.key_id.text(),
                     .recipient_public_key = base64_encode(x25519_public_key(identity.span()))};
  }

  Json wrap(const std::vector<GrantItem>& items) {
    auto result = grants_wrap(keyring, owner.text(), items);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? std::get<Json>(*result) : Json();
  }

  // What the recipient's device does with a row.
  std::expected<SecretBytes, E2eeError> open(const Json& row, const Track& t) const {
    auto envelope = base64_decode(row["wrapped_key"].get<std::string>());
    if (!envelope) return std::unexpected(E2eeError{E2eeError::NoKey});
    return unwrap_grant(*envelope, identity.span(), t.id, t.file, recipient, recipient_key.key_id);
  }
};

TEST(GrantsWrap, RowsOpenForTheRecipientIdentityOnly) {
  Sharing s;
  Sharing::Track t;
  Json rows = s.wrap({s.item(t)});
  ASSERT_EQ(rows.size(), 1u);
  const Json& row = rows[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"track_id", "file_id", "recipient_user_id", "recipient_key_id",
                                            "wrapped_key"}));
  std::string wrapped = row["wrapped_key"];
  EXPECT_EQ(wrapped.size(), 124u);
  EXPECT_TRUE(wrapped.ends_with("=") && !wrapped.ends_with("=="));

  auto opened = s.open(row, t);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, t.key);

  // Another user, key or track does not open it.
  Sharing::Track other;
  EXPECT_FALSE(s.open(row, other));
  AccountKey stranger{random_key(), s.recipient_key.key_id};
  SecretBytes stranger_identity = derive_identity_key(s.recipient, stranger);
  auto envelope = base64_decode(wrapped);
  EXPECT_FALSE(unwrap_grant(*envelope, stranger_identity.span(), t.id, t.file, s.recipient, s.recipient_key.key_id));
  EXPECT_FALSE(unwrap_grant(*envelope, s.identity.span(), t.id, t.file, Uuid::random(), s.recipient_key.key_id));
}

TEST(GrantsWrap, EachCallSealsAfreshAndEchoesIdsAsGiven) {
  Sharing s;
  Sharing::Track t;
  GrantItem item = s.item(t);
  item.track_id = upper(item.track_id);
  item.recipient_user_id = "{" + upper(item.recipient_user_id) + "}";
  Json first = s.wrap({item});
  Json second = s.wrap({item});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0]["track_id"], item.track_id);
  EXPECT_EQ(first[0]["recipient_user_id"], item.recipient_user_id);
  EXPECT_NE(first[0]["wrapped_key"], second[0]["wrapped_key"]);
  // The associated data used the ids' lower-case form.
  EXPECT_EQ(*s.open(first[0], t), t.key);
  EXPECT_EQ(*s.open(second[0], t), t.key);
}

TEST(GrantsWrap, ItemsThatFailTheirChecksAreLeftOut) {
  Sharing s;
  Sharing::Track a, b, c;
  auto with = [&](const Sharing::Track& t, auto change) {
    GrantItem item = s.item(t);
    change(item);
    return item;
  };
  std::string short_key = base64_encode(Bytes(31, 7));
  std::string long_key = base64_encode(Bytes(33, 7));
  std::vector<GrantItem> items = {
      s.item(a),
      with(b, [](GrantItem& i) { i.key_id = Uuid::random().text(); }),
      with(b, [](GrantItem& i) { i.track_id = "not-an-id"; }),
      with(b, [](GrantItem& i) { i.recipient_key_id = "x"; }),
      with(b, [&](GrantItem& i) { i.recipient_public_key = short_key; }),
      with(b, [&](GrantItem& i) { i.recipient_public_key = long_key; }),
      with(b, [](GrantItem& i) { i.recipient_public_key = "not base64"; }),
      with(b, [](GrantItem& i) { i.wrapped_file_key = "@@@@"; }),
      with(b, [&](GrantItem& i) { i.file_id = c.file.text(); }),  // does not open with other ids
      with(b, [](GrantItem& i) { i.recipient_public_key = base64_encode(Bytes(32, 0)); }),  // small order
      s.item(c),
  };
  Json rows = s.wrap(items);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["track_id"], a.id.text());
  EXPECT_EQ(rows[1]["track_id"], c.id.text());
  EXPECT_TRUE(s.wrap({}).empty());
}

TEST(GrantsWrap, RefusesABadUserOrAMissingKey) {
  Sharing s;
  auto bad = grants_wrap(s.keyring, "nope", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid id");
  auto missing = grants_wrap(s.keyring, Uuid::random().text(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Your encryption key isn't on this computer.");
  s.keyring.set_unavailable("The keyring is locked.");
  auto locked = grants_wrap(s.keyring, s.owner.text(), {});
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error(), "Your encryption key isn't on this computer.");
}

TEST(GrantItem, EverySevenFieldIsARequiredString) {
  Sharing s;
  Sharing::Track t;
  GrantItem item = s.item(t);
  Json good = {{"trackId", item.track_id},
               {"fileId", item.file_id},
               {"keyId", item.key_id},
               {"wrappedFileKey", item.wrapped_file_key},
               {"recipientUserId", item.recipient_user_id},
               {"recipientKeyId", item.recipient_key_id},
               {"recipientPublicKey", item.recipient_public_key},
               {"extra", 1}};
  EXPECT_TRUE(GrantItem::from_json(good));
  for (const auto& [key, value] : good.items()) {
    if (key == "extra") continue;
    Json missing = good;
    missing.erase(key);
    EXPECT_FALSE(GrantItem::from_json(missing)) << key;
    Json wrong = good;
    wrong[key] = 5;
    EXPECT_FALSE(GrantItem::from_json(wrong)) << key;
  }
}

}  // namespace
}  // namespace velmor
