// Byte buffer for key material: wiped when it is dropped or overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include <openssl/crypto.h>

namespace velmor {

// Owns a byte vector whose contents are wiped by destruction and by both assignments, before the
// old buffer can be freed or reused. A copy has its own buffer and its own wipe, while a move
// hands the buffer over and leaves the source empty. Pointers and spans taken from it must not be
// used once it is wiped, assigned to or destroyed.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  explicit SecretBytes(std::span<const std::uint8_t> from) : bytes_(from.begin(), from.end()) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(const SecretBytes& other) {
    // Without this check, self-assignment would wipe the source as well. The wipe comes before the
    // copy because the vector may free its old buffer to grow.
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  // Secrets are compared in constant time.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    // Lengths are compared first, so CRYPTO_memcmp gets two buffers of equal size; differing
    // lengths answer at once.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
  }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }

  void wipe() {
    // OPENSSL_cleanse is not optimised away, as a plain memset before a free can be. It must
    // precede clear, which sets the size to 0.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Text that holds a secret (a keychain item, a phrase): wiped like SecretBytes.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  // Copying is ruled out, so an existing object can only be moved to a new holder.
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.text_.clear();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view view() const { return text_; }
  std::string& mutable_text() { return text_; }
  bool empty() const { return text_.empty(); }

  void wipe() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
  }

 private:
  std::string text_;
};

}  // namespace velmor
