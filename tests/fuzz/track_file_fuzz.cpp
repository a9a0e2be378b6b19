// The whole-file reader over a damaged or cut copy of an encrypted track file: it either fails or
// hands over exactly the track's plaintext, chunk by chunk, and the header it answers re-encodes
// to the file's first 48 bytes.
#include "fuzz_support.hpp"
#include "track_fixture.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::TrackFixture fixture;
  fixture.write_damaged(std::span(data, size));
  Bytes seen;
  bool stop_early = size > 0 && data[0] == 0xff;
  auto header = read_track_file(fixture.copy, fixture.file.file_key.span(), fixture.track,
                                [&](std::span<const std::uint8_t> chunk) {
                                  fuzz::require(seen.size() + chunk.size() <= fixture.plaintext.size(),
                                                "no more than the track");
                                  fuzz::require(std::equal(chunk.begin(), chunk.end(), fixture.plaintext.begin() +
                                                           static_cast<std::ptrdiff_t>(seen.size())),
                                                "only verified bytes");
                                  seen.insert(seen.end(), chunk.begin(), chunk.end());
                                  return !stop_early;
                                });
  if (!header) return 0;
  if (!stop_early) fuzz::require(seen == fixture.plaintext, "the whole track");
  auto again = TrackHeader::make(header->layout, header->file_id, header->nonce_prefix);
  fuzz::require(again.bytes == header->bytes, "header round trip");
  return 0;
}
