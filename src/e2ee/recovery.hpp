// The account key wrapped for recovery: sealed under a KEK derived from the phrase entropy and a
// random salt, bound to the user and key id. The pages keep the result in the user's key row.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "common/ids.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/error.hpp"
#include "e2ee/primitives.hpp"

namespace velmor {

SealedKey wrap_for_recovery(const AccountKey& key, const Uuid& user, std::span<const std::uint8_t> entropy,
                            std::span<const std::uint8_t> salt);

// WrongPhrase when the wrapped bytes do not open to a 32-byte key with this entropy, salt and ids.
std::expected<AccountKey, E2eeError> unwrap_recovery(std::span<const std::uint8_t> wrapped, const Uuid& user,
                                                     const Uuid& key_id, std::span<const std::uint8_t> entropy,
                                                     std::span<const std::uint8_t> salt);

}  // namespace velmor
