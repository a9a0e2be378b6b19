#include "commands/keys.hpp"

#include "dispatch/dispatch.hpp"

namespace velmor {

CommandResult dedupe_tag(Keyring&, const std::string&, const std::string&) { return fail(not_available("dedupe_tag")); }
CommandResult keys_local_id(Keyring&, const std::string&) { return fail(not_available("keys_local_id")); }
CommandResult keys_public_key(Keyring&, const std::string&) { return fail(not_available("keys_public_key")); }
CommandResult keys_prepare_setup(KeysState&, Keyring&, const std::string&, bool) { return fail(not_available("keys_prepare_setup")); }
CommandResult keys_commit_setup(KeysState&, Keyring&, const std::string&) { return fail(not_available("keys_commit_setup")); }
CommandResult keys_finish_setup(KeysState&, Keyring&, const std::string&) { return fail(not_available("keys_finish_setup")); }
CommandResult keys_restore(Keyring&, const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&) { return fail(not_available("keys_restore")); }
CommandResult keys_link_begin(KeysState&) { return fail(not_available("keys_link_begin")); }
CommandResult keys_link_finish(KeysState&, Keyring&, const std::string&, const std::string&, const std::string&,
                               const std::string&) { return fail(not_available("keys_link_finish")); }
CommandResult keys_link_cancel(KeysState&) { return fail(not_available("keys_link_cancel")); }

}  // namespace velmor
