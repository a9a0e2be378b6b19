/*
 * Turns account keys and recovery-phrase drafts into keychain text and back, one item of each kind
 * per user. Saving a key encodes it as compact JSON and replaces the old item; loading checks the
 * text and passes it through a strict streaming reader before the base64 and the id are decoded.
 * Missing and damaged items both come back as nothing, while other keychain failures are errors.
 * Temporary strings that hold secret text are wiped before they are released.
 */
#include "e2ee/account_key.hpp"

#include <openssl/crypto.h>

#include "common/json.hpp"
#include "common/encoding.hpp"
#include "common/text.hpp"
#include "e2ee/primitives.hpp"
#include "platform/keyring.hpp"

namespace velmor {
namespace {

std::string account_key_entry(const Uuid& user) { return "account-key." + user.text(); }
std::string phrase_draft_entry(const Uuid& user) { return "recovery-phrase-draft." + user.text(); }

std::unexpected<KeychainError> read_failure(KeyringError error) {
  return std::unexpected(KeychainError{KeychainError::ReadFailed, std::move(error.text)});
}

// clear() alone would only reset the length and leave the characters in memory. OPENSSL_cleanse
// overwrites them in a way the compiler does not drop, and it must run first, while size() still
// covers the text.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Reads the stored object without building a document, so that the secret texts pass through one
// buffer that is wiped, and repeated members can be told apart (a document keeps only one).
class StoredKeyReader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return scalar(false); }
  // The parser reports a plain 1 here. -1 arrives as a signed integer and 1.0 as a float, so
  // neither passes as the version.
  bool number_unsigned(number_unsigned_t value) override { return scalar(value == 1); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool binary(binary_t&) override { return scalar(false); }
  // Strings at depth 1 are kept for "keyId" and "key", refused for "v" and skipped for other
  // members. The parser's buffer is wiped in each case, since even a skipped string may be secret.
  bool string(string_t& value) override {
    bool ok = true;
    if (depth_ == 1) {
      if (member_ == KeyId)
        key_id_ = SecretString(value);
      else if (member_ == Key)
        key_ = SecretString(value);
      ok = member_ != V;
      member_ = Other;
    } else if (depth_ == 0) {
      ok = false;
    }
    wipe(value);
    return ok;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return depth_ == 0 ? false : open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Only names at depth 1 count: in {"x":{"key":"a"}} the inner "key" is ignored. A repeated known
  // member returns false, which stops the parse, so neither of two values is silently preferred.
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    member_ = name == "v" ? V : name == "keyId" ? KeyId : name == "key" ? Key : Other;
    if (member_ == Other) return true;
    if (seen_[member_]) return false;
    seen_[member_] = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // Presence is enough here, because a known member with a value of the wrong type has already
  // stopped the parse.
  bool complete() const { return seen_[V] && seen_[KeyId] && seen_[Key]; }
  const SecretString& key_id() const { return key_id_; }
  const SecretString& key() const { return key_; }

 private:
  // The first three values index seen_, so Other must stay last and a new required member needs a
  // larger array.
  enum Member { V, KeyId, Key, Other };

  // A scalar member value: "v" must be the integer 1; "keyId" and "key" must be strings.
  bool scalar(bool is_version_one) {
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    bool ok = member_ == V ? is_version_one : member_ == Other;
    member_ = Other;
    return ok;
  }
  bool open() {
    // "v", "keyId" and "key" may not hold an object or an array. Under other members nesting is
    // allowed and only counted.
    if (depth_ == 1 && member_ != Other) return false;
    member_ = Other;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  // 0 outside the top object, 1 among its members, more inside nested values.
  int depth_ = 0;
  Member member_ = Other;
  bool seen_[3] = {false, false, false};
  SecretString key_id_;
  SecretString key_;
};

}  // namespace

SecretString StoredKey::encode(const AccountKey& key) {
  std::string key_text = base64_encode(key.key.span());
  SecretString out;
  std::string& text = out.mutable_text();
  // Room for the whole text up front: 16 characters up to the id, 36 for the id, 9 up to the key,
  // 44 for the base64 of 32 bytes and 2 to close make 107. Growing step by step could leave
  // unwiped copies of the key in freed memory.
  text.reserve(107);
  text += "{\"v\":1,\"keyId\":\"";
  text += key.key_id.text();
  text += "\",\"key\":\"";
  text += key_text;
  text += "\"}";
  wipe(key_text);
  return out;
}

std::optional<AccountKey> StoredKey::decode(std::string_view text) {
  StoredKeyReader reader;
  bool parsed = false;
  try {
    // The last argument makes the parse strict, so text after the closing brace fails it.
    parsed = Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true);
  } catch (...) {
    parsed = false;
  }
  if (!parsed || !reader.complete()) return std::nullopt;
  auto key = base64_decode_secret(reader.key().view());
  if (!key) return std::nullopt;
  auto key_id = Uuid::parse(reader.key_id().view());
  // Valid base64 of another length is refused here, so a decoded AccountKey holds exactly kKeySize
  // bytes.
  if (!key_id || key->size() != kKeySize) return std::nullopt;
  return AccountKey{std::move(*key), *key_id};
}

std::expected<std::optional<AccountKey>, KeychainError> load_account_key(Keyring& keyring, const Uuid& user) {
  auto text = keyring.get(kKeychainService, account_key_entry(user));
  if (!text) {
    // Only NotFound means that there is no key. Treating other errors the same way could lead a
    // caller to set up a new key over one that exists.
    if (text.error().kind == KeyringError::NotFound) return std::nullopt;
    return read_failure(std::move(text.error()));
  }
  if (!is_valid_utf8(text->view())) return std::nullopt;
  return StoredKey::decode(text->view());
}

std::expected<void, KeychainError> save_account_key(Keyring& keyring, const Uuid& user, const AccountKey& key) {
  SecretString text = StoredKey::encode(key);
  std::string entry = account_key_entry(user);
  // Deleting first leaves no stale item behind should the new one land elsewhere in the keyring.
  (void)keyring.remove(kKeychainService, entry);
  // This result alone decides success. The removal's result is ignored, as on a first save there
  // is nothing to remove.
  auto stored = keyring.set(kKeychainService, entry, text.view());
  if (!stored) return std::unexpected(KeychainError{KeychainError::SaveFailed, std::move(stored.error())});
  return {};
}

std::expected<std::optional<SecretBytes>, KeychainError> load_phrase_draft(Keyring& keyring, const Uuid& user) {
  auto text = keyring.get(kKeychainService, phrase_draft_entry(user));
  if (!text) {
    if (text.error().kind == KeyringError::NotFound) return std::nullopt;
    return read_failure(std::move(text.error()));
  }
  auto entropy = base64_decode_secret(text->view());
  // A draft of the wrong length counts as damaged, so callers get either nothing or full entropy.
  if (!entropy || entropy->size() != kKeySize) return std::nullopt;
  return std::move(*entropy);
}

void save_phrase_draft(Keyring& keyring, const Uuid& user, std::span<const std::uint8_t> entropy) {
  std::string text = base64_encode(entropy);
  (void)keyring.set(kKeychainService, phrase_draft_entry(user), text);
  // The base64 text is as secret as the entropy, so it is wiped whether or not the store took it.
  wipe(text);
}

void delete_phrase_draft(Keyring& keyring, const Uuid& user) {
  (void)keyring.remove(kKeychainService, phrase_draft_entry(user));
}

}  // namespace velmor
