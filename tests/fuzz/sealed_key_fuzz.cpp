// A track row's sealed file key: it opens only as the very bytes sealed under the owner's account
// key for that track and file, and then to the file key; under any other binding it never opens.
#include "e2ee/account_key.hpp"
#include "e2ee/file_key.hpp"
#include "fuzz_support.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AccountKey owner{SecretBytes(fuzz::hex(fuzz::kAccountKey)), fuzz::id(fuzz::kKeyId)};
  static const Bytes sealed = *base64_decode("4v2wG1FzjRZzhJ//cJpGC70ochmn3adaKH02MgA7GtuN+DPjZBB9EF2xJX+HA/BOeQMklUrZbT1Cenz2");
  static const Bytes file_key = fuzz::hex(fuzz::kFileKey);
  static const Uuid track = fuzz::id(fuzz::kTrack), file = fuzz::id(fuzz::kFile), other = fuzz::id(fuzz::kRecipientUser);
  std::span<const std::uint8_t> input(data, size);

  auto opened = unwrap_own_file_key(input, owner, track, file, owner.key_id);
  if (opened) {
    fuzz::require(std::ranges::equal(input, sealed), "only the sealed bytes open");
    fuzz::require(std::ranges::equal(opened->span(), file_key), "to the sealed key");
  }
  fuzz::require(!unwrap_own_file_key(input, owner, other, file, owner.key_id), "bound to the track");
  fuzz::require(!unwrap_own_file_key(input, owner, track, other, owner.key_id), "bound to the file");
  fuzz::require(!unwrap_own_file_key(input, owner, track, file, other), "bound to the key id");
  return 0;
}
