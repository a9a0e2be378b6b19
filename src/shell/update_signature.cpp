/*
 * Checks a signed update in two stages: it parses the base64 key and signature texts into one
 * ParsedSignature, then runs Ed25519 over the package, over the trusted comment, or both. The two
 * verify functions share the same parser and comment check, and differ only in whether the package
 * bytes take part. On success they hand back the comment text, which signed_release_of then splits
 * into version and platform. That last step checks no signature, so it should be given a comment
 * that one of the verify functions returned. Nothing is kept between calls, and failures come back
 * as message strings.
 */
#include "shell/update_signature.hpp"

#include <openssl/evp.h>

#include <vector>

#include "bridge/reply.hpp"
#include "common/encoding.hpp"

namespace velmor {
namespace {

// The id follows two algorithm bytes in both decoded blobs, so the key or signature proper starts
// at offset 2 + 8 = 10.
constexpr std::size_t kKeyIdSize = 8;

// Blank lines in the middle are kept, so callers can index by line number, but a final newline
// adds no entry: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    // Must come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing and
    // loop forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> decode_file(std::string_view base64, const char* what) {
  auto bytes = base64_decode(base64);
  if (!bytes) return std::unexpected(std::string("The ") + what + " is not base64");
  return lines_of(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  // The calls below get raw pointers, so the lengths are settled first; a wrong length counts as a
  // failed verification.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 fixes its own hash, so the digest type stays null and the message goes through the
  // one-shot call. A null ctx skips both calls, and freeing null is harmless.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

namespace {

struct ParsedSignature {
  std::span<const std::uint8_t> public_key;  // into `key`
  std::string algorithm;
  Bytes key;
  Bytes sig;
  Bytes global;
  std::string comment;
  // Relies on parse_signature having checked that sig holds 2 + 8 + 64 = 74 bytes.
  std::span<const std::uint8_t> sig_bytes() const { return {sig.data() + 2 + kKeyIdSize, 64}; }
};

std::expected<ParsedSignature, std::string> parse_signature(std::string_view public_key, std::string_view signature) {
  ParsedSignature out;
  auto key_lines = decode_file(public_key, "update public key");
  if (!key_lines) return std::unexpected(key_lines.error());
  if (key_lines->size() < 2) return std::unexpected("The update public key is damaged");
  auto key = base64_decode((*key_lines)[1]);
  if (!key || key->size() != 2 + kKeyIdSize + 32 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return std::unexpected("The update public key is damaged");
  out.key = std::move(*key);
  // Set only once the bytes sit in out.key, because the span points into them. A copied
  // ParsedSignature would still point at the original's key.
  out.public_key = std::span<const std::uint8_t>(out.key.data() + 2 + kKeyIdSize, 32);

  auto sig_lines = decode_file(signature, "update signature");
  if (!sig_lines) return std::unexpected(sig_lines.error());
  if (sig_lines->size() < 4 || !(*sig_lines)[2].starts_with("trusted comment: "))
    return std::unexpected("The update signature is damaged");
  auto sig = base64_decode((*sig_lines)[1]);
  auto global = base64_decode((*sig_lines)[3]);
  if (!sig || sig->size() != 2 + kKeyIdSize + 64 || !global || global->size() != 64)
    return std::unexpected("The update signature is damaged");
  // Compares the key ids before any cryptography, so a signature made with a different key gets
  // its own message.
  if (!std::equal(sig->begin() + 2, sig->begin() + 2 + kKeyIdSize, out.key.begin() + 2))
    return std::unexpected("The update was signed with another key");
  // Copied before sig is moved from on the next line. The choice between "Ed" and "ED" is left to
  // verify_update_signature.
  out.algorithm.assign(sig->begin(), sig->begin() + 2);
  out.sig = std::move(*sig);
  out.global = std::move(*global);
  // 17 is the length of "trusted comment: ", whose presence was checked above; the prefix is not
  // part of the signed text.
  out.comment = (*sig_lines)[2].substr(17);
  return out;
}

// The trusted comment is signed together with the package signature.
bool comment_verifies(const ParsedSignature& p) {
  // The signed message is the 64 raw signature bytes followed directly by the comment, without
  // algorithm, key id or line end.
  std::vector<std::uint8_t> signed_comment(p.sig_bytes().begin(), p.sig_bytes().end());
  signed_comment.insert(signed_comment.end(), p.comment.begin(), p.comment.end());
  return ed25519_verify(p.public_key, p.global, signed_comment);
}

}  // namespace

std::expected<std::string, std::string> verify_trusted_comment(std::string_view public_key, std::string_view signature) {
  auto parsed = parse_signature(public_key, signature);
  if (!parsed) return std::unexpected(parsed.error());
  if (!comment_verifies(*parsed)) return std::unexpected("The update's signature does not verify");
  return std::move(parsed->comment);
}

std::expected<std::string, std::string> verify_update_signature(std::string_view public_key, std::string_view signature,
                                                                std::span<const std::uint8_t> package) {
  auto parsed = parse_signature(public_key, signature);
  if (!parsed) return std::unexpected(parsed.error());
  bool package_ok = false;
  if (parsed->algorithm == "Ed") {
    package_ok = ed25519_verify(parsed->public_key, parsed->sig_bytes(), package);
  } else if (parsed->algorithm == "ED") {
    // Pre-hashed: the signature covers the package's BLAKE2b-512 digest.
    unsigned char digest[64];
    unsigned int length = 0;
    // The digest and its length are read only if hashing succeeded, as && stops there otherwise.
    package_ok = EVP_Digest(package.data(), package.size(), digest, &length, EVP_blake2b512(), nullptr) == 1 &&
                 ed25519_verify(parsed->public_key, parsed->sig_bytes(), std::span<const std::uint8_t>(digest, length));
  } else {
    return std::unexpected("The update signature uses an unknown algorithm");
  }
  if (!package_ok || !comment_verifies(*parsed)) return std::unexpected("The update's signature does not verify");
  return std::move(parsed->comment);
}

// For "timestamp:1\tversion:1.2\tplatform:linux" this gives "1.2" and "linux"; fields with other
// names are skipped. A value ends at the first space or tab.
std::expected<SignedRelease, std::string> signed_release_of(std::string_view comment) {
  SignedRelease out;
  int versions = 0, platforms = 0;
  while (!comment.empty()) {
    auto end = comment.find_first_of("\t ");
    std::string_view field = comment.substr(0, end);
    // Two separators in a row yield an empty field, which matches neither prefix.
    comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    if (field.starts_with("version:")) {
      out.version = field.substr(8);
      ++versions;
    } else if (field.starts_with("platform:")) {
      out.platform = field.substr(9);
      ++platforms;
    }
  }
  // Counting refuses repeated fields, where the last would otherwise win silently; the empty
  // checks refuse a bare "version:" or "platform:".
  if (versions != 1 || platforms != 1 || out.version.empty() || out.platform.empty())
    return std::unexpected("The update's signature does not name its version and system");
  return out;
}

}  // namespace velmor
