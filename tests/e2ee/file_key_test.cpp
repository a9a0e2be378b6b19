/*
 * Checks that a file key can be sealed in two ways and recovered only in the setting it was sealed
 * for. An account key wraps the owner's copy, while a grant is made for the public half of an
 * identity derived from a user id and an account key. The sealing tests open a random key with
 * matching inputs first, then alter the inputs and expect a refusal.
 */
#include "e2ee/file_key.hpp"

#include <gtest/gtest.h>

#include "bridge/reply.hpp"
#include "e2ee/identity.hpp"

namespace velmor {
namespace {

struct Ids {
  Uuid track = Uuid::random(), file = Uuid::random(), user = Uuid::random(), key = Uuid::random();
};

TEST(FileKey, OpensOnlyForItsTrackFileAndKey) {
  Ids ids;
  AccountKey owner{random_key(), ids.key};
  SecretBytes file_key = random_key();
  SealedKey wrapped = seal_file_key(file_key.span(), owner, ids.track, ids.file);

  auto opened = unwrap_own_file_key(wrapped.bytes, owner, ids.track, ids.file, ids.key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, file_key);

  // A refusal must carry NoKey, not just be some error; testing !r first keeps error() from being
  // called on a result that holds a value.
  auto refused = [&](std::expected<SecretBytes, E2eeError> r) { return !r && r.error().kind == E2eeError::NoKey; };
  // Swapping the file and track ids keeps the same set of ids, so the place of each id has to
  // count too.
  EXPECT_TRUE(refused(unwrap_own_file_key(wrapped.bytes, owner, ids.file, ids.track, ids.key)));
  EXPECT_TRUE(refused(unwrap_own_file_key(wrapped.bytes, owner, Uuid::random(), ids.file, ids.key)));
  EXPECT_TRUE(refused(unwrap_own_file_key(wrapped.bytes, owner, ids.track, ids.file, Uuid::random())));
  // Shares the key id but not the key bytes, so a matching id alone opens nothing.
  AccountKey other{random_key(), ids.key};
  EXPECT_TRUE(refused(unwrap_own_file_key(wrapped.bytes, other, ids.track, ids.file, ids.key)));
  // A sealed value that opens to something other than a key is not a file key.
  SealedKey short_value = wrapped;
  EXPECT_TRUE(
      refused(unwrap_own_file_key(std::span(short_value.bytes).first(59), owner, ids.track, ids.file, ids.key)));
}

TEST(Grant, OpensForTheRecipientIdentityOnly) {
  Ids ids;
  AccountKey recipient{random_key(), ids.key};
  SecretBytes identity = derive_identity_key(ids.user, recipient);
  PublicKey identity_public = x25519_public_key(identity.span());
  SecretBytes file_key = random_key();

  auto grant = wrap_grant(file_key.span(), identity_public, ids.track, ids.file, ids.user, ids.key);
  ASSERT_TRUE(grant);
  auto again = wrap_grant(file_key.span(), identity_public, ids.track, ids.file, ids.user, ids.key);
  // Two grants of one key to one recipient differ in their bytes, yet both must open below.
  EXPECT_NE(grant->bytes, again->bytes);
  // A grant is 92 bytes, which base64 writes as 31 groups of 4 characters: 124.
  EXPECT_EQ(grant->base64().size(), 124u);

  EXPECT_EQ(*unwrap_grant(grant->bytes, identity.span(), ids.track, ids.file, ids.user, ids.key), file_key);
  EXPECT_EQ(*unwrap_grant(again->bytes, identity.span(), ids.track, ids.file, ids.user, ids.key), file_key);
  EXPECT_FALSE(unwrap_grant(grant->bytes, identity.span(), ids.track, ids.file, Uuid::random(), ids.key));
  EXPECT_FALSE(unwrap_grant(grant->bytes, identity.span(), Uuid::random(), ids.file, ids.user, ids.key));
  EXPECT_FALSE(unwrap_grant(grant->bytes, random_key().span(), ids.track, ids.file, ids.user, ids.key));
  EXPECT_FALSE(
      unwrap_grant(std::span(grant->bytes).first(91), identity.span(), ids.track, ids.file, ids.user, ids.key));
  // The length must be exactly 92: one byte less was refused above, and one more is refused here.
  Bytes longer(grant->bytes.begin(), grant->bytes.end());
  longer.push_back(0);
  EXPECT_FALSE(unwrap_grant(longer, identity.span(), ids.track, ids.file, ids.user, ids.key));

  EXPECT_FALSE(wrap_grant(file_key.span(), PublicKey{}, ids.track, ids.file, ids.user, ids.key));
}

TEST(Identity, DependsOnUserKeyAndKeyId) {
  Ids ids;
  AccountKey key{random_key(), ids.key};
  SecretBytes a = derive_identity_key(ids.user, key);
  EXPECT_EQ(a, derive_identity_key(ids.user, key));
  EXPECT_NE(a, derive_identity_key(Uuid::random(), key));
  // Same key bytes under a new key id, so the id itself must feed the derivation.
  EXPECT_NE(a, derive_identity_key(ids.user, AccountKey{key.key, Uuid::random()}));
}

}  // namespace
}  // namespace velmor
