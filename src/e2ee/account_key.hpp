// The account key and the recovery-phrase draft, one keychain item each per user under the service
// "app.velmor.e2ee".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/ids.hpp"
#include "common/secret_bytes.hpp"

namespace velmor {

class Keyring;

inline constexpr std::string_view kKeychainService = "app.velmor.e2ee";

struct AccountKey {
  SecretBytes key;  // 32 bytes
  Uuid key_id;
};

// The account-key item's text: {"v":1,"keyId":"<id text>","key":"<base64>"}, compact, 107 characters.
struct StoredKey {
  static SecretString encode(const AccountKey& key);
  // Nothing for anything but one JSON object with "v" the integer 1, "keyId" a UUID string and
  // "key" the base64 of 32 bytes, each exactly once; other members are skipped.
  static std::optional<AccountKey> decode(std::string_view text);
};

// A keychain that could not be read or written; the commands word it for the user.
struct KeychainError {
  enum Kind : std::uint8_t { ReadFailed, SaveFailed };
  Kind kind;
  std::string detail;  // the credential store's own text
};

// The user's account key on this computer. Nothing when none is stored or the item is damaged or
// foreign. A keychain that is locked or cannot be reached is `ReadFailed`, so that no caller
// mistakes a key it could not read for a missing one.
std::expected<std::optional<AccountKey>, KeychainError> load_account_key(Keyring& keyring, const Uuid& user);

// Replaces the user's account-key item; `SaveFailed` when the store refuses it.
std::expected<void, KeychainError> save_account_key(Keyring& keyring, const Uuid& user, const AccountKey& key);

// Phrase draft: the 32-byte entropy of a phrase shown at set-up but not yet finished. A missing or
// damaged draft is nothing; a locked or unreachable keychain is `ReadFailed`, as for the key.
std::expected<std::optional<SecretBytes>, KeychainError> load_phrase_draft(Keyring& keyring, const Uuid& user);
// Failures are ignored: the draft only spares the user new words after an interruption.
void save_phrase_draft(Keyring& keyring, const Uuid& user, std::span<const std::uint8_t> entropy);
void delete_phrase_draft(Keyring& keyring, const Uuid& user);

}  // namespace velmor
