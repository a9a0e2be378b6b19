#include "commands/sharing.hpp"

#include "common/encoding.hpp"
#include "common/ids.hpp"
#include "dispatch/decode.hpp"
#include "dispatch/dispatch.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/file_key.hpp"

namespace velmor {

std::expected<GrantItem, std::string> GrantItem::from_json(const Json& value) {
  Fields f(value);
  GrantItem item{.track_id = f.get<std::string>("trackId"),
                 .file_id = f.get<std::string>("fileId"),
                 .key_id = f.get<std::string>("keyId"),
                 .wrapped_file_key = f.get<std::string>("wrappedFileKey"),
                 .recipient_user_id = f.get<std::string>("recipientUserId"),
                 .recipient_key_id = f.get<std::string>("recipientKeyId"),
                 .recipient_public_key = f.get<std::string>("recipientPublicKey")};
  if (auto e = f.error()) return std::unexpected(*e);
  return item;
}

namespace {

// The new envelope for one item, or none when the item does not pass its checks.
std::optional<KeyEnvelope> wrap_item(const GrantItem& item, const AccountKey& owner) {
  auto track = Uuid::parse(item.track_id);
  auto file = Uuid::parse(item.file_id);
  auto key_id = Uuid::parse(item.key_id);
  auto recipient = Uuid::parse(item.recipient_user_id);
  auto recipient_key = Uuid::parse(item.recipient_key_id);
  if (!track || !file || !key_id || !recipient || !recipient_key) return std::nullopt;
  if (*key_id != owner.key_id) return std::nullopt;
  auto recipient_public = base64_decode(item.recipient_public_key);
  if (!recipient_public || recipient_public->size() != kKeySize) return std::nullopt;
  auto wrapped = base64_decode(item.wrapped_file_key);
  if (!wrapped) return std::nullopt;
  auto file_key = unwrap_own_file_key(*wrapped, owner, *track, *file, *key_id);
  if (!file_key) return std::nullopt;
  // A recipient key of small order gets no grant: anyone could open it.
  return wrap_grant(file_key->span(), *recipient_public, *track, *file, *recipient, *recipient_key);
}

}  // namespace

CommandResult grants_wrap(Keyring& keyring, const std::string& user_id, const std::vector<GrantItem>& items) {
  auto user = Uuid::parse(user_id);
  if (!user) return fail("Invalid id");
  auto owner = load_account_key(keyring, *user);
  if (!owner) return fail(owner.error());
  if (!*owner) return fail("Your encryption key isn't on this computer.");

  Json rows = Json::array();
  for (const auto& item : items) {
    auto envelope = wrap_item(item, **owner);
    if (!envelope) continue;
    Json row = Json::object();
    row["track_id"] = item.track_id;
    row["file_id"] = item.file_id;
    row["recipient_user_id"] = item.recipient_user_id;
    row["recipient_key_id"] = item.recipient_key_id;
    row["wrapped_key"] = envelope->base64();
    rows.push_back(std::move(row));
  }
  return ok_json(std::move(rows));
}

CommandResult web_copy_upload(AppHandle&, const Json&) { return fail(not_available("web_copy_upload")); }

}  // namespace velmor
