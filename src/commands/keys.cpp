#include "commands/keys.hpp"

#include "bridge/decode.hpp"
#include "bridge/prompts.hpp"
#include "commands/key_text.hpp"
#include "common/encoding.hpp"
#include "e2ee/error.hpp"
#include "e2ee/identity.hpp"
#include "e2ee/labels.hpp"
#include "e2ee/phrase.hpp"
#include "e2ee/primitives.hpp"
#include "e2ee/recovery.hpp"
#include "common/random.hpp"

namespace velmor {
namespace {

constexpr std::string_view kLinkReplaced = "This code was replaced. Scan the new one.";
constexpr std::string_view kLinkExpired = "This code expired. Scan the new one.";
constexpr std::string_view kLinkUnreadable = "Couldn't unlock with that code. Try scanning again.";

Confirmation new_phrase_for_stored_key() {
  return {.question = "Create a new recovery phrase for your encryption key?",
          .detail = "Your key stays the same, so your tracks stay playable. The 24 new words unlock it on any "
                    "computer: anyone who has them can play all your encrypted tracks. Create them only if you "
                    "just asked for a new recovery phrase in Velmor.",
          .accept = "Create"};
}

// `arriving` names the other key; `only_if` the user's own action that asks for it.
Confirmation replace_stored_key(std::string_view arriving, std::string_view only_if) {
  return {.question = "Replace the encryption key on this computer?",
          .detail = std::string(arriving) +
                    " will take the place of the key stored on this computer. Tracks encrypted with the "
                    "current key no longer open here, and from now on your uploads are encrypted with the "
                    "new key. Replace it only if you just " + std::string(only_if) + " in Velmor.",
          .accept = "Replace"};
}

Confirmation new_key_over_stored_key() {
  return replace_stored_key("A new key", "chose to create a new encryption key");
}

std::unexpected<std::string> fail_with(std::string_view text) { return fail(std::string(text)); }

bool same_key(const AccountKey& a, const AccountKey& b) { return a.key_id == b.key_id && a.key == b.key; }

// Whoever chose the key being saved may know it, so it goes over a different stored key only on
// the user's yes; the first key on this computer, or the stored one again, asks nothing. `agreed`
// is a stored key the user already agreed to replace. A keychain that cannot be read fails: it must not
// pass for one without a key.
std::expected<void, std::string> may_replace(Keyring& keyring, UserPrompts* prompts, const Uuid& user,
                                             const AccountKey& incoming, const Confirmation& question,
                                             const std::optional<AccountKey>& agreed = std::nullopt) {
  auto stored = load_account_key(keyring, user);
  if (!stored) return fail(keychain_error_text(stored.error()));
  if (!*stored || same_key(**stored, incoming) || (agreed && same_key(**stored, *agreed))) return {};
  if (prompts && prompts->confirm(question)) return {};
  return fail_with(kKeyReplaceCancelled);
}

// Answers `use(key)`, null when this computer holds no key, or the keychain's read failure.
template <class Use>
CommandResult with_account_key(Keyring& keyring, const Uuid& user, Use use) {
  auto key = load_account_key(keyring, user);
  if (!key) return fail(keychain_error_text(key.error()));
  if (!*key) return ok_null();
  return use(**key);
}

}  // namespace

CommandResult keys_prepare_setup(KeysState& state, Keyring& keyring, UserPrompts* prompts, const Uuid& user,
                                 bool reset) {
  auto stored = load_account_key(keyring, user);
  if (!stored) return fail(keychain_error_text(stored.error()));
  std::optional<AccountKey> key;
  std::optional<AccountKey> replaces;
  // Both questions come before the draft is touched: a refusal leaves everything as it was.
  if (!reset) {
    key = std::move(*stored);
    if (key && !(prompts && prompts->confirm(new_phrase_for_stored_key()))) return fail_with(kNewPhraseCancelled);
  } else if (*stored) {
    // Asked here, before any words are shown, so that the commit of this set-up asks nothing more.
    if (!(prompts && prompts->confirm(new_key_over_stored_key()))) return fail_with(kKeyReplaceCancelled);
    replaces = std::move(*stored);
  }
  if (!key) {
    Uuid key_id = Uuid::random();
    key = AccountKey{random_key(), key_id};
  }

  // The draft outlives the process, so an interrupted set-up shows the same words again.
  auto draft = load_phrase_draft(keyring, user);
  if (!draft) return fail(keychain_error_text(draft.error()));
  bool fresh = !*draft;
  SecretBytes entropy = fresh ? random_key() : std::move(**draft);
  save_phrase_draft(keyring, user, entropy.span());

  Json words = Json::array();
  for (std::string_view word : entropy_to_mnemonic(entropy.span())) words.push_back(word);

  {
    std::lock_guard lock(state.setup_lock);
    state.setups.insert_or_assign(user, PendingSetup{std::move(entropy), std::move(*key), std::move(replaces)});
  }
  Json answer = Json::object();
  answer["words"] = std::move(words);
  answer["fresh"] = fresh;
  return ok_json(std::move(answer));
}

CommandResult keys_commit_setup(KeysState& state, Keyring& keyring, UserPrompts* prompts, const Uuid& user) {
  // Held through the question too: key commands run one after the other anyway, and the set-up
  // asked about is the one saved.
  std::lock_guard lock(state.setup_lock);
  auto it = state.setups.find(user);
  if (it == state.setups.end()) return fail_with("Start setup again.");
  const PendingSetup& pending = it->second;
  // A key stored since the prepare, which the user has not agreed to give up.
  auto may = may_replace(keyring, prompts, user, pending.account_key, new_key_over_stored_key(), pending.replaces);
  if (!may) return fail(std::move(may.error()));
  if (auto saved = save_account_key(keyring, user, pending.account_key); !saved) return fail(keychain_error_text(saved.error()));

  Bytes salt(kKeySize);
  fill_random(salt);
  SealedKey wrapped = wrap_for_recovery(pending.account_key, user, pending.entropy.span(), salt);
  PublicKey identity_public = x25519_public_key(derive_identity_key(user, pending.account_key).span());

  Json answer = Json::object();
  answer["key_id"] = pending.account_key.key_id.text();
  answer["key_version"] = 1;
  answer["recovery_salt"] = base64_encode(salt);
  answer["recovery_wrapped_account_key"] = wrapped.base64();
  answer["public_key"] = base64_encode(identity_public);
  return ok_json(std::move(answer));
}

CommandResult keys_finish_setup(KeysState& state, Keyring& keyring, const Uuid& user) {
  {
    std::lock_guard lock(state.setup_lock);
    state.setups.erase(user);
  }
  delete_phrase_draft(keyring, user);
  return ok_null();
}

CommandResult keys_restore(Keyring& keyring, UserPrompts* prompts, const Uuid& user, const std::string& phrase,
                           const LateId& key_id, const std::string& recovery_salt,
                           const std::string& recovery_wrapped_account_key) {
  auto entropy = phrase_to_entropy(phrase);
  if (!entropy) return fail(e2ee_error_text(std::move(entropy.error())));
  // After the phrase every failure reads the same, so a wrong phrase and a damaged record look alike.
  auto salt = base64_decode(recovery_salt);
  if (!salt) return fail(e2ee_error_message(E2eeError{E2eeError::WrongPhrase}));
  auto wrapped = base64_decode(recovery_wrapped_account_key);
  if (!wrapped) return fail(e2ee_error_message(E2eeError{E2eeError::WrongPhrase}));
  if (!key_id.id) return invalid_id();
  auto account_key = unwrap_recovery(*wrapped, user, *key_id.id, entropy->span(), *salt);
  entropy->wipe();
  if (!account_key) return fail(e2ee_error_text(std::move(account_key.error())));
  auto may = may_replace(keyring, prompts, user, *account_key,
                         replace_stored_key("The key of the recovery phrase you entered", "entered your recovery phrase"));
  if (!may) return fail(std::move(may.error()));
  if (auto saved = save_account_key(keyring, user, *account_key); !saved) return fail(keychain_error_text(saved.error()));
  delete_phrase_draft(keyring, user);
  return ok_null();
}

CommandResult keys_local_id(Keyring& keyring, const Uuid& user) {
  return with_account_key(keyring, user, [](const AccountKey& key) { return ok_json(key.key_id.text()); });
}

CommandResult keys_public_key(Keyring& keyring, const Uuid& user) {
  return with_account_key(keyring, user, [&](const AccountKey& key) {
    PublicKey identity_public = x25519_public_key(derive_identity_key(user, key).span());
    Json answer = Json::object();
    answer["key_id"] = key.key_id.text();
    answer["public_key"] = base64_encode(identity_public);
    return ok_json(std::move(answer));
  });
}

CommandResult dedupe_tag(Keyring& keyring, const Uuid& user, const std::string& fingerprint) {
  // The fingerprint is examined before the keychain is read.
  std::optional<Bytes> digest = fingerprint.size() == 64 ? hex_decode(fingerprint) : std::nullopt;
  if (!digest || digest->size() != 32) return fail_with("bad fingerprint");
  return with_account_key(keyring, user, [&](const AccountKey& key) {
    SecretBytes tag_key = hkdf_sha256(key.key.span(), *digest, dedupe_label(user, key.key_id));
    return ok_json("k1:" + hex_encode(tag_key.span()));
  });
}

CommandResult keys_link_begin(KeysState& state) {
  LinkSession session = LinkSession::create(state.clock());
  Json answer = Json::object();
  answer["request_id"] = session.request_id.text();
  answer["public_key"] = base64_encode(session.public_key());
  answer["qr"] = session.qr_payload();
  {
    std::lock_guard lock(state.link_lock);
    state.link = std::move(session);
  }
  return ok_json(std::move(answer));
}

CommandResult keys_link_finish(KeysState& state, Keyring& keyring, UserPrompts* prompts, const Uuid& user,
                               const Uuid& request, const LateId& key_id, const std::string& wrapped_account_key) {
  // Held to the end, the question included, so no other holder sees a half-finished session.
  std::lock_guard lock(state.link_lock);
  if (!state.link || state.link->request_id != request) return fail_with(kLinkReplaced);
  if (state.link->expired(state.clock())) {
    state.link.reset();
    return fail_with(kLinkExpired);
  }
  auto envelope = base64_decode(wrapped_account_key);
  if (!envelope) return fail_with(kLinkUnreadable);
  if (!key_id.id) return invalid_id();
  auto account_key = unwrap_device_link(*envelope, *state.link, user, request, *key_id.id);
  if (!account_key) return fail_with(kLinkUnreadable);
  // A refusal keeps the session, as any other failure before the save does.
  auto may = may_replace(keyring, prompts, user, *account_key,
                         replace_stored_key("The key sent from your other device", "scanned this computer's code"));
  if (!may) return fail(std::move(may.error()));
  if (auto saved = save_account_key(keyring, user, *account_key); !saved) return fail(keychain_error_text(saved.error()));
  delete_phrase_draft(keyring, user);
  state.link.reset();
  return ok_null();
}

CommandResult keys_link_cancel(KeysState& state) {
  std::lock_guard lock(state.link_lock);
  state.link.reset();
  return ok_null();
}

}  // namespace velmor
