/*
 * Builds the texts that bind a derived key or a sealed value to its purpose and records. Deriving
 * or opening must pass the same ids in the same order as before, since a swapped pair gives
 * another text and so another key or a failed open.
 */
#include "e2ee/labels.hpp"

#include <initializer_list>

namespace velmor {
namespace {

// Each id adds 37 characters, so a file-key label is 23 + 3 * 37 = 134 long. The pointers need to
// live only for the call.
std::string label(std::string_view prefix, std::initializer_list<const Uuid*> ids) {
  std::string out(prefix);
  for (const Uuid* id : ids) {
    out += '|';
    out += id->text();
  }
  return out;
}

}  // namespace

std::string identity_label(const Uuid& user, const Uuid& key) {
  return label("velmor/e2ee/v1/identity-x25519", {&user, &key});
}

std::string dedupe_label(const Uuid& user, const Uuid& key) { return label("velmor/e2ee/v1/dedupe", {&user, &key}); }

std::string file_key_aad(const Uuid& track, const Uuid& file, const Uuid& key) {
  return label("velmor/e2ee/v1/file-key", {&track, &file, &key});
}

std::string account_key_aad(const Uuid& user, const Uuid& key) {
  return label("velmor/e2ee/v1/account-key", {&user, &key});
}

std::string grant_aad(const Uuid& track, const Uuid& file, const Uuid& recipient_user, const Uuid& recipient_key) {
  return label("velmor/e2ee/v1/grant", {&track, &file, &recipient_user, &recipient_key});
}

std::string device_link_aad(const Uuid& user, const Uuid& link_request, const Uuid& key) {
  return label("velmor/e2ee/v1/device-link", {&user, &link_request, &key});
}

}  // namespace velmor
