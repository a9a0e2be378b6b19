// The user's X25519 identity: derived from the account key whenever needed, never stored.
#pragma once

#include "common/ids.hpp"
#include "common/secret_bytes.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/primitives.hpp"

namespace velmor {

// hkdf_sha256(account key, no salt, identity label of user and key id). Its public key is
// x25519_public_key() of it.
SecretBytes derive_identity_key(const Uuid& user, const AccountKey& key);

}  // namespace velmor
