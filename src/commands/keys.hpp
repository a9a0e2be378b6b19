// Key set-up, restore, identity, deduplication tags and device linking.
#pragma once

#include <string>

#include "bridge/reply.hpp"

namespace velmor {

class Keyring;

struct KeysState {
  static constexpr std::string_view state_name = "KeysState";
};

CommandResult dedupe_tag(Keyring& keyring, const std::string& user_id, const std::string& fingerprint);
CommandResult keys_local_id(Keyring& keyring, const std::string& user_id);
CommandResult keys_public_key(Keyring& keyring, const std::string& user_id);
CommandResult keys_prepare_setup(KeysState& state, Keyring& keyring, const std::string& user_id, bool reset);
CommandResult keys_commit_setup(KeysState& state, Keyring& keyring, const std::string& user_id);
CommandResult keys_finish_setup(KeysState& state, Keyring& keyring, const std::string& user_id);
CommandResult keys_restore(Keyring& keyring, const std::string& user_id, const std::string& phrase,
                           const std::string& key_id, const std::string& recovery_salt,
                           const std::string& recovery_wrapped_account_key);
CommandResult keys_link_begin(KeysState& state);
CommandResult keys_link_finish(KeysState& state, Keyring& keyring, const std::string& user_id,
                               const std::string& request_id, const std::string& key_id,
                               const std::string& wrapped_account_key);
CommandResult keys_link_cancel(KeysState& state);

}  // namespace velmor
