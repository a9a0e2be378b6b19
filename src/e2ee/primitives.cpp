/*
 * Builds key derivation, key sealing and X25519 agreement on OpenSSL. Failures go two ways: a
 * wrongly sized key of our own or a failing library call ends the process through crypto_fault,
 * while a peer key or sealed value that does not work out comes back as nothing, for the caller to
 * report. Sealing and opening set up a new AesGcm per call, so calls share no cipher state.
 */
#include "e2ee/primitives.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/encoding.hpp"
#include "e2ee/aead.hpp"
#include "common/random.hpp"

namespace velmor {
namespace {

// Detached threads (read-ahead, transfers) may still be decrypting while the process exits; OpenSSL's
// own exit handler would free its tables under them.
[[maybe_unused]] const int kOpensslKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

[[noreturn]] void crypto_fault(const char* what) {
  // Only a broken crypto library or a caller breaking a size contract gets here.
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `out` must have room for 32 bytes. The key length is narrowed to int, so callers pass short
// keys: here a salt of at most 64 bytes or a 32-byte PRK.
void hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message, std::uint8_t* out) {
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out, &length) ||
      length != 32)
    crypto_fault("HMAC-SHA-256 failed");
}

// The deleters let unique_ptr free the OpenSSL handles on the early returns too.
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Pkey x25519_private(std::span<const std::uint8_t> secret) {
  if (secret.size() != kKeySize) crypto_fault("an X25519 secret must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
  if (!key) crypto_fault("X25519 key import failed");
  return key;
}

}  // namespace

std::string SealedKey::base64() const { return base64_encode(bytes); }

// Extract, then a single expand step: the output is fixed at 32 bytes, exactly one SHA-256 block
// of output, so no further rounds are needed.
SecretBytes hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info) {
  static constexpr std::uint8_t kZeroSalt[32] = {};
  // HMAC replaces a key longer than its block by the key's digest; doing it here keeps any salt
  // length within the library's int-sized key argument.
  std::uint8_t salt_digest[SHA256_DIGEST_LENGTH];
  // HKDF defines a missing salt as 32 zero bytes; derive_identity_key takes this path. The 64-byte
  // salt of an envelope fits the HMAC block and is used unchanged.
  if (salt.empty()) {
    salt = kZeroSalt;
  } else if (salt.size() > 64) {
    // `salt` points into this buffer afterwards, which is why it is declared outside the branch.
    SHA256(salt.data(), salt.size(), salt_digest);
    salt = salt_digest;
  }
  SecretBytes prk(32);
  hmac_sha256(salt, ikm, prk.data());

  std::vector<std::uint8_t> message(info.begin(), info.end());
  // The expand input is the previous block, the info and a counter. The first block has no
  // predecessor, leaving info and 0x01.
  message.push_back(0x01);
  SecretBytes okm(32);
  hmac_sha256(prk.span(), message, okm.data());
  return okm;
}

SealedKey aead_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext, std::string_view aad) {
  if (plaintext.size() != kKeySize) crypto_fault("only 32-byte keys are sealed");
  SealedKey sealed;
  // The nonce is drawn straight into the output, which is laid out as 12 bytes of nonce, 32 of
  // ciphertext and 16 of tag, 60 in all.
  auto nonce = std::span(sealed.bytes).first(kGcmNonceSize);
  // One key may seal many values, and GCM loses its protection if a nonce repeats under the same
  // key, so each call draws a new one.
  fill_random(nonce);
  AesGcm gcm(key);
  if (!gcm.seal(nonce, bytes_of(aad), plaintext, sealed.bytes.data() + kGcmNonceSize,
                std::span(sealed.bytes).last(kGcmTagSize)))
    crypto_fault("AES-GCM sealing failed");
  return sealed;
}

std::optional<SecretBytes> aead_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> sealed,
                                     std::string_view aad) {
  // Keeps the length subtraction below from wrapping. Exactly 28 bytes passes and means an empty
  // plaintext, so callers check the size of the result.
  if (sealed.size() < kGcmNonceSize + kGcmTagSize) return std::nullopt;
  auto nonce = sealed.first(kGcmNonceSize);
  auto ciphertext = sealed.subspan(kGcmNonceSize, sealed.size() - kGcmNonceSize - kGcmTagSize);
  auto tag = sealed.last(kGcmTagSize);
  SecretBytes plain(ciphertext.size());
  AesGcm gcm(key);
  if (!gcm.open(nonce, bytes_of(aad), ciphertext, tag, plain.data())) return std::nullopt;
  return plain;
}

PublicKey x25519_public_key(std::span<const std::uint8_t> secret) {
  Pkey key = x25519_private(secret);
  PublicKey out{};
  std::size_t length = out.size();
  // `length` goes in as the buffer size and comes back as the bytes written.
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size())
    crypto_fault("X25519 public key failed");
  return out;
}

std::optional<SecretBytes> x25519_shared_secret(std::span<const std::uint8_t> secret,
                                                std::span<const std::uint8_t> peer_public) {
  // A bad peer key is an ordinary failure, whereas a wrongly sized own secret aborts in
  // x25519_private.
  if (peer_public.size() != kKeySize) return std::nullopt;
  Pkey own = x25519_private(secret);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) crypto_fault("X25519 set-up failed");
  // The library refuses an all-zero result itself; the check below keeps that promise explicit.
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return std::nullopt;
  SecretBytes shared(kKeySize);
  std::size_t length = shared.size();
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != kKeySize) return std::nullopt;
  // Combines all 32 bytes without an early exit, so the time taken does not depend on where a
  // non-zero byte sits.
  std::uint8_t any = 0;
  for (std::uint8_t b : shared.span()) any |= b;
  if (any == 0) return std::nullopt;
  return shared;
}

// Also serves as an X25519 secret: X25519 fixes the required bits itself, so any 32 bytes will do.
SecretBytes random_key() {
  SecretBytes key(kKeySize);
  fill_random(key.span());
  return key;
}

}  // namespace velmor
