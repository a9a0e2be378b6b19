// AES-256-GCM with an explicit 96-bit nonce and a 128-bit tag, over OpenSSL. The key is scheduled
// once per object, so sealing many chunks under one file key costs only the per-message set-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/secret_bytes.hpp"

struct evp_cipher_ctx_st;

namespace velmor {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

class AesGcm {
 public:
  // `key` must be 32 bytes.
  explicit AesGcm(std::span<const std::uint8_t> key);
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // `out` must have room for plaintext.size() bytes; `tag` receives 16 bytes. In-place (out equal
  // to plaintext) is allowed.
  bool seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext, std::uint8_t* out, std::span<std::uint8_t> tag);

  // False when the tag does not verify; `out` then holds no usable data. In-place is allowed.
  [[nodiscard]] bool open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                          std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                          std::uint8_t* out);

 private:
  evp_cipher_ctx_st* encrypt_ = nullptr;
  evp_cipher_ctx_st* decrypt_ = nullptr;
};

}  // namespace velmor
