// The 48-byte header of a track file: a header that parses is written back byte for byte, and the
// layout it describes is consistent.
#include "e2ee/track_file.hpp"
#include "fuzz_support.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto header = TrackHeader::parse(std::span(data, size));
  if (!header) return 0;
  fuzz::require(std::equal(header->bytes.begin(), header->bytes.end(), data), "keeps the bytes read");
  auto again = TrackHeader::make(header->layout, header->file_id, header->nonce_prefix);
  fuzz::require(again.bytes == header->bytes, "round trip");
  const auto& layout = header->layout;
  auto count = layout.chunk_count();
  fuzz::require(count >= 1 && layout.chunk_plain_size(count) == 0 && layout.chunk_plain_size(count - 1) <= layout.chunk_size,
                "chunk sizes");
  fuzz::require(layout.file_size() == kTrackHeaderSize + layout.plaintext_size + kChunkTagSize * count, "file size");
  return 0;
}
