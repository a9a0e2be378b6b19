// The keyring over the freedesktop Secret Service (libsecret, synchronous calls).
#include <libsecret/secret.h>

#include "platform/keyring.hpp"

namespace velmor {
namespace {

// Items are found by service and account, like entries of any credential store.
const SecretSchema kSchema = {
    "app.velmor.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// Turns a GError into text and frees it, so the caller must not touch `error` afterwards. The
// fallback serves when there is no error object, or when its message is null or empty.
std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error && error->message && *error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

// The search attributes as a hash table, owned for the length of one call. Copying is deleted
// because two owners would both drop the single reference.
struct Attributes {
  GHashTable* table;
  Attributes(std::string_view service, std::string_view account) {
    // libsecret wants null-terminated strings, which a string_view does not promise. The table
    // keeps its own copies, so these two may go when the constructor ends.
    std::string s(service), a(account);
    table = secret_attributes_build(&kSchema, "service", s.c_str(), "account", a.c_str(), nullptr);
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// On success the caller gets a reference of its own and has to drop it with g_object_unref after
// its last call through the service.
std::expected<SecretService*, std::string> service() {
  GError* error = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!s) return std::unexpected(take_error(error, "The Secret Service could not be reached."));
  return s;
}

constexpr std::string_view kLocked = "The keyring is locked.";

class SecretServiceKeyring final : public Keyring {
 public:
  std::expected<SecretString, KeyringError> get(std::string_view service_name, std::string_view account) override {
    auto s = service();
    if (!s) return std::unexpected(KeyringError{KeyringError::Unavailable, s.error()});
    Attributes attrs(service_name, account);
    GError* error = nullptr;
    // Locked items are included and unlocked where the desktop allows it (it may prompt); an item
    // that stays locked is reported as such rather than as missing.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(*s, &kSchema, attrs.table, flags, nullptr, &error);
    g_object_unref(*s);
    // A null list is also the answer when nothing matches, so a failure is told by `error` alone.
    if (error)
      return std::unexpected(
          KeyringError{KeyringError::Unavailable, take_error(error, "The keyring could not be reached.")});
    // NotFound is the starting answer and survives only an empty list: once an item was found, the
    // paths below put either the secret or Unavailable in its place.
    std::expected<SecretString, KeyringError> result = std::unexpected(KeyringError{KeyringError::NotFound, {}});
    if (items) {
      // With several matches the first one is read; the others are just freed.
      auto* item = static_cast<SecretItem*>(items->data);
      if (secret_item_get_locked(item)) {
        result = std::unexpected(KeyringError{KeyringError::Unavailable, std::string(kLocked)});
      } else {
        // Null when the search came back without the secret; one explicit load is then tried.
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
          if (secret_item_load_secret_sync(item, nullptr, &error))
            value = secret_item_get_secret(item);
          else
            result = std::unexpected(
                KeyringError{KeyringError::Unavailable, take_error(error, "The keyring could not be reached.")});
        }
        if (value) {
          gsize length = 0;
          const gchar* bytes = secret_value_get(value, &length);
          // Taken by length, so a zero byte inside the text does not cut it short.
          result = SecretString(std::string_view(bytes, length));
          secret_value_unref(value);
        } else if (result.error().kind == KeyringError::NotFound) {
          // The load reported success, yet there is still no value. Left as NotFound, this would
          // tell the caller that no key exists.
          result = std::unexpected(KeyringError{KeyringError::Unavailable, "The keyring did not hand out the secret."});
        }
      }
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  std::expected<void, std::string> set(std::string_view service_name, std::string_view account,
                                       std::string_view secret) override {
    auto s = service();
    if (!s) return std::unexpected(s.error());
    Attributes attrs(service_name, account);
    std::string label = "Velmor (" + std::string(account) + ")";
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    // An existing item with the same attributes in the default collection is updated, which is how
    // `set` replaces a text.
    gboolean ok = secret_service_store_sync(*s, &kSchema, attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                            nullptr, &error);
    secret_value_unref(value);
    g_object_unref(*s);
    if (!ok) return std::unexpected(take_error(error, "The keyring refused to store the item."));
    return {};
  }

  std::expected<void, KeyringError> remove(std::string_view service_name, std::string_view account) override {
    auto s = service();
    if (!s) return std::unexpected(KeyringError{KeyringError::Unavailable, s.error()});
    Attributes attrs(service_name, account);
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(*s, &kSchema, attrs.table, nullptr, &error);
    g_object_unref(*s);
    // A false result alone could mean a failure or no match, so `error` is looked at first.
    if (error)
      return std::unexpected(
          KeyringError{KeyringError::Unavailable, take_error(error, "The keyring could not be reached.")});
    if (!removed) return std::unexpected(KeyringError{KeyringError::NotFound, {}});
    return {};
  }
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring() { return std::make_unique<SecretServiceKeyring>(); }

}  // namespace velmor
