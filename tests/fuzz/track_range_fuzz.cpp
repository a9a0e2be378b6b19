// A byte range of an encrypted track file through the range reader, the file damaged or cut as the
// input says: what the reader answers is exactly the requested plaintext bytes (fewer only at the
// end of the track), never a byte outside the range and never one that did not verify.
#include "fuzz_support.hpp"
#include "playback/reader.hpp"
#include "playback/stream.hpp"
#include "playback/encrypted_source.hpp"
#include "track_fixture.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::TrackFixture fixture;
  if (size < 8) return 0;
  const std::uint64_t total = fixture.plaintext.size();
  std::uint64_t offset = fuzz::read_u32(data) % (total + 64);
  std::uint64_t length = fuzz::read_u32(data + 4) % (2 * total);
  fixture.write_damaged(std::span(data + 8, size - 8));

  // With the track row's sizes (the usual case) the header must agree with them; without, a
  // forged size opens, but then no chunk verifies.
  bool row_sizes = data[0] & 0x80;
  auto entry = open_encrypted_source(LocalSource{fixture.copy}, fixture.file.file_key, fixture.track,
                                     fixture.file.file_id, row_sizes ? std::optional(kTrackChunkSize) : std::nullopt,
                                     row_sizes ? std::optional(total) : std::nullopt, "audio/wav");
  if (!entry) return 0;
  const std::uint64_t served = (*entry)->size;
  if (row_sizes) fuzz::require(served == total, "the row's size");
  auto read = read_plain_range(**entry, offset, length);
  if (!read) return 0;
  std::uint64_t expected = offset >= served ? 0 : std::min(length, served - offset);
  fuzz::require(read->size() == expected, "answers exactly the range");
  fuzz::require(read->empty() || (offset + read->size() <= total &&
                                  std::equal(read->begin(), read->end(), fixture.plaintext.begin() + static_cast<std::ptrdiff_t>(offset))),
                "answers the track's own bytes");
  return 0;
}
