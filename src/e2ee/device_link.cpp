/*
 * Holds the state of one linking attempt and turns the answer to it into an AccountKey. The
 * session that produced the QR payload must be kept until the answer arrives, because its link key
 * and link secret are needed again to open the envelope.
 */
#include "e2ee/device_link.hpp"

#include "common/encoding.hpp"
#include "e2ee/envelope.hpp"
#include "e2ee/labels.hpp"

namespace velmor {

LinkSession LinkSession::create(UptimeDuration now) {
  LinkSession session;
  session.link_key = random_key();
  session.link_secret = random_key();
  session.request_id = Uuid::random();
  session.created = now;
  return session;
}

PublicKey LinkSession::public_key() const { return x25519_public_key(link_key.span()); }

std::string LinkSession::qr_payload() const {
  return "velmor-link:1:" + request_id.text() + ":" + hex_encode(public_key()) + ":" + hex_encode(link_secret.span());
}

bool LinkSession::expired(UptimeDuration now) const {
  // A `now` earlier than `created` counts as zero elapsed time, so it never yields a negative age.
  UptimeDuration elapsed = now > created ? now - created : UptimeDuration::zero();
  return elapsed > kLinkSessionLifetime;
}

std::expected<AccountKey, E2eeError> unwrap_device_link(std::span<const std::uint8_t> envelope,
                                                        const LinkSession& session, const Uuid& user,
                                                        const Uuid& request, const Uuid& key_id) {
  auto parsed = KeyEnvelope::from_bytes(envelope);
  if (!parsed) return std::unexpected(E2eeError{E2eeError::NoKey});
  auto opened = open_key_envelope(*parsed, session.link_key.span(), session.link_secret.span(), kDeviceLinkKekLabel,
                                  device_link_aad(user, request, key_id));
  if (!opened) return std::unexpected(E2eeError{E2eeError::NoKey});
  // The id comes from the caller, but it was part of the associated data, so an envelope sealed
  // for another key id has already failed to open.
  return AccountKey{std::move(*opened), key_id};
}

}  // namespace velmor
