/*
 * Derives the same identity secret again for the same user and account key.
 */
#include "e2ee/identity.hpp"

#include "e2ee/labels.hpp"

namespace velmor {

SecretBytes derive_identity_key(const Uuid& user, const AccountKey& key) {
  return hkdf_sha256(key.key.span(), {}, identity_label(user, key.key_id));
}

}  // namespace velmor
