/*
 * Encrypts and decrypts with AES-256-GCM through two OpenSSL contexts that are keyed once and
 * reused for each message. seal and open each set a fresh nonce, feed the associated data, then
 * the text, and finish with the tag. As a context carries the state of the message in progress,
 * one object must not run two seals or two opens at the same time.
 */
#include "e2ee/aead.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velmor {
namespace {

[[noreturn]] void crypto_fault() {
  // Only a broken crypto library gets here (allocation or self-test failure).
  std::fputs("fatal: the AES-GCM implementation failed\n", stderr);
  std::abort();
}

// OpenSSL takes lengths as int, so a larger size would be cut by the casts below.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

}  // namespace

AesGcm::AesGcm(std::span<const std::uint8_t> key) {
  // A constructor has no result to return, so a key of the wrong length ends the process.
  if (key.size() != kAesKeySize) crypto_fault();
  encrypt_ = EVP_CIPHER_CTX_new();
  decrypt_ = EVP_CIPHER_CTX_new();
  if (!encrypt_ || !decrypt_) crypto_fault();
  // Only cipher and key are set here. Later calls pass just the nonce, which starts a new message
  // under the same key.
  if (EVP_EncryptInit_ex(encrypt_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(decrypt_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1)
    crypto_fault();
}

AesGcm::~AesGcm() {
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
}

// `out` needs room for as many bytes as the plaintext. The caller must not repeat a nonce under
// one key, as GCM loses its protection then.
bool AesGcm::seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> plaintext, std::uint8_t* out, std::span<std::uint8_t> tag) {
  if (nonce.size() != kGcmNonceSize || tag.size() != kGcmTagSize || !fits_int(aad.size()) ||
      !fits_int(plaintext.size()))
    return false;
  int n = 0;
  if (EVP_EncryptInit_ex(encrypt_, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
  if (!aad.empty() && EVP_EncryptUpdate(encrypt_, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(encrypt_, out, &n, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(encrypt_, out + plaintext.size(), &n) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(encrypt_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag.data()) == 1;
}

// Plaintext reaches `out` before the tag is checked, so the caller must discard it when this
// returns false.
bool AesGcm::open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag, std::uint8_t* out) {
  if (nonce.size() != kGcmNonceSize || tag.size() != kGcmTagSize || !fits_int(aad.size()) ||
      !fits_int(ciphertext.size()))
    return false;
  int n = 0;
  if (EVP_DecryptInit_ex(decrypt_, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
  if (!aad.empty() && EVP_DecryptUpdate(decrypt_, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(decrypt_, out, &n, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1)
    return false;
  // The expected tag has to be set before the final call, which compares it and fails on a
  // mismatch.
  if (EVP_CIPHER_CTX_ctrl(decrypt_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1)
    return false;
  return EVP_DecryptFinal_ex(decrypt_, out + ciphertext.size(), &n) == 1;
}

}  // namespace velmor
