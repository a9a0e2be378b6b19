// Key set-up, restore, identity, deduplication tags and device linking.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/decode.hpp"
#include "bridge/reply.hpp"
#include "common/ids.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/device_link.hpp"
#include "platform/uptime.hpp"

namespace velmor {

class Keyring;
class UserPrompts;

// A set-up that has been prepared and not finished. Its secrets are wiped when it is replaced or
// removed; it has no expiry.
struct PendingSetup {
  SecretBytes entropy;
  AccountKey account_key;
  // The stored key the user agreed, at prepare, to give up for this one.
  std::optional<AccountKey> replaces;
};

inline constexpr std::string_view kNewPhraseCancelled =
    "The new recovery phrase was cancelled. Your encryption key is unchanged.";
inline constexpr std::string_view kKeyReplaceCancelled =
    "Replacing the encryption key was cancelled. The key on this computer is unchanged.";

struct KeysState {
  static constexpr std::string_view state_name = "KeysState";

  struct ById {
    bool operator()(const Uuid& a, const Uuid& b) const { return a.bytes < b.bytes; }
  };

  std::mutex setup_lock;
  std::map<Uuid, PendingSetup, ById> setups;  // under setup_lock

  std::mutex link_lock;
  std::optional<LinkSession> link;  // under link_lock; at most one in the process

  // The uptime clock; tests give their own.
  std::function<UptimeDuration()> clock = uptime_now;
};

CommandResult dedupe_tag(Keyring& keyring, const Uuid& user, const std::string& fingerprint);
CommandResult keys_local_id(Keyring& keyring, const Uuid& user);
CommandResult keys_public_key(Keyring& keyring, const Uuid& user);
// The user confirms in the program's own dialog whatever would hand a page the stored key or put
// another key in its place; without `prompts` or a yes the call fails, changing nothing.
//  - With reset false and a key already stored, the set-up wraps that key under a new phrase, and
//    whoever reads the words holds the key: kNewPhraseCancelled.
//  - A key other than the stored one would be saved (a new key, a restored or a linked one): later
//    uploads would be sealed under a key its chooser knows: kKeyReplaceCancelled. A reset asks at
//    prepare, before any words are shown; its commit asks only if the stored key changed since.
// The first key on this computer, and the stored key saved again, ask nothing.
CommandResult keys_prepare_setup(KeysState& state, Keyring& keyring, UserPrompts* prompts, const Uuid& user, bool reset);
CommandResult keys_commit_setup(KeysState& state, Keyring& keyring, UserPrompts* prompts, const Uuid& user);
CommandResult keys_finish_setup(KeysState& state, Keyring& keyring, const Uuid& user);
CommandResult keys_restore(Keyring& keyring, UserPrompts* prompts, const Uuid& user, const std::string& phrase,
                           const LateId& key_id, const std::string& recovery_salt,
                           const std::string& recovery_wrapped_account_key);
CommandResult keys_link_begin(KeysState& state);
CommandResult keys_link_finish(KeysState& state, Keyring& keyring, UserPrompts* prompts, const Uuid& user,
                               const Uuid& request, const LateId& key_id, const std::string& wrapped_account_key);
CommandResult keys_link_cancel(KeysState& state);

}  // namespace velmor
