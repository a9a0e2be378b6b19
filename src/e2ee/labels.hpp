// Purpose labels: HKDF info and AES-GCM associated data. Each names the product, the purpose and the
// version; record-bound labels then add "|" and each id's 36-character lower-case text, in the
// order of the parameters. Frozen: every device that seals or opens the same values uses these
// exact texts (tests/fixtures/e2ee/labels.json holds the same list for the other parties).
#pragma once

#include <string>
#include <string_view>

#include "common/ids.hpp"

namespace velmor {

// HKDF info.
inline constexpr std::string_view kRecoveryKekLabel = "velmor/e2ee/v1/recovery-kek";
inline constexpr std::string_view kDeviceLinkKekLabel = "velmor/e2ee/v1/device-link-kek";
inline constexpr std::string_view kGrantKekLabel = "velmor/e2ee/v1/grant-kek";
std::string identity_label(const Uuid& user, const Uuid& key);
std::string dedupe_label(const Uuid& user, const Uuid& key);

// AES-GCM associated data.
std::string file_key_aad(const Uuid& track, const Uuid& file, const Uuid& key);
std::string account_key_aad(const Uuid& user, const Uuid& key);
std::string grant_aad(const Uuid& track, const Uuid& file, const Uuid& recipient_user, const Uuid& recipient_key);
std::string device_link_aad(const Uuid& user, const Uuid& link_request, const Uuid& key);

}  // namespace velmor
