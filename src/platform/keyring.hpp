// The system keyring: one text secret per service and account.
//
// A locked or unreachable keyring is an error, never "no item": callers that read a missing key as
// "make a new one" must not do so when the keyring merely could not show it.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/secret_bytes.hpp"

namespace velmor {

struct KeyringError {
  enum Kind { NotFound, Unavailable };
  Kind kind = Unavailable;
  // The store's own text (empty for NotFound).
  std::string text;
};

class Keyring {
 public:
  virtual ~Keyring() = default;

  // The stored text, byte for byte.
  virtual std::expected<SecretString, KeyringError> get(std::string_view service, std::string_view account) = 0;
  // Creates the item or replaces its text; fails with the store's text.
  virtual std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                               std::string_view secret) = 0;
  // NotFound when there was no item.
  virtual std::expected<void, KeyringError> remove(std::string_view service, std::string_view account) = 0;
};

// The desktop's Secret Service (gnome-keyring and others) over D-Bus. Connects on first use, so it
// can be made before any session bus is known to be there.
std::unique_ptr<Keyring> make_secret_service_keyring();

// A keyring in memory, for tests; it can be made to behave like a locked keyring or to refuse writes.
class MemoryKeyring final : public Keyring {
 public:
  std::expected<SecretString, KeyringError> get(std::string_view service, std::string_view account) override;
  std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                       std::string_view secret) override;
  std::expected<void, KeyringError> remove(std::string_view service, std::string_view account) override;

  // Every call fails with `text` until cleared with nullopt.
  void set_unavailable(std::optional<std::string> text);
  // Writes fail with `text` until cleared with nullopt; reads and removals still work.
  void set_write_failure(std::optional<std::string> text);
  std::size_t size() const;

 private:
  using Entry = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Entry, SecretString> items_;
  std::optional<std::string> unavailable_;
  std::optional<std::string> write_failure_;
};

}  // namespace velmor
