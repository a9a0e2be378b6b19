/*
 * Keeps the secrets in a map keyed by the pair of service and account, with one mutex held through
 * each call. The failure texts are tested before the map is touched, so a failing call changes
 * nothing and the stored items can be read again once the text is cleared.
 */
#include "platform/keyring.hpp"

namespace velmor {

std::expected<SecretString, KeyringError> MemoryKeyring::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::unexpected(KeyringError{KeyringError::Unavailable, *unavailable_});
  auto it = items_.find(Entry(service, account));
  if (it == items_.end()) return std::unexpected(KeyringError{KeyringError::NotFound, {}});
  return SecretString(it->second.view());
}

std::expected<void, std::string> MemoryKeyring::set(std::string_view service, std::string_view account,
                                                    std::string_view secret) {
  std::lock_guard lock(mutex_);
  // An unavailable keyring wins over a write failure: with both texts set, this one is the answer.
  if (unavailable_) return std::unexpected(*unavailable_);
  if (write_failure_) return std::unexpected(*write_failure_);
  // A plain insert would keep the old secret under an existing key.
  items_.insert_or_assign(Entry(service, account), SecretString(secret));
  return {};
}

std::expected<void, KeyringError> MemoryKeyring::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::unexpected(KeyringError{KeyringError::Unavailable, *unavailable_});
  if (items_.erase(Entry(service, account)) == 0) return std::unexpected(KeyringError{KeyringError::NotFound, {}});
  return {};
}

void MemoryKeyring::set_unavailable(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(text);
}

void MemoryKeyring::set_write_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(text);
}

std::size_t MemoryKeyring::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace velmor
