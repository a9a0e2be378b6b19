// The update's minisign signature file (as the release manifest carries it, in base64) under the
// test signing key: a signature that verifies binds its package and its trusted comment, and what
// the comment says of the release holds no field separator.
#include "fuzz_support.hpp"
#include "shell/update_signature.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string key = VELMOR_FUZZ_UPDATE_PUBKEY;
  static const std::string_view package = "velmor update package\n";
  static const std::string_view other = "velmor update package.\n";
  auto signature = base64_encode(std::span(data, size));
  auto pkg = std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());

  auto verified = verify_update_signature(key, signature, pkg);
  auto comment = verify_trusted_comment(key, signature);
  if (verified) {
    fuzz::require(comment && *comment == *verified, "the package's signature carries its comment");
    auto wrong = std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size());
    fuzz::require(!verify_update_signature(key, signature, wrong), "bound to the package");
  }
  if (comment) {
    if (auto release = signed_release_of(*comment)) {
      for (const auto* field : {&release->version, &release->platform})
        fuzz::require(!field->empty() && field->find_first_of(" \t\r\n") == std::string::npos, "release fields");
    }
  }
  return 0;
}
