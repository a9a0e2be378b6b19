/*
 * Pins the encrypted track format byte by byte and checks that the reader refuses altered files. A
 * file is a 48-byte header followed by chunks of up to 65536 plaintext bytes, each with a 16-byte
 * tag. The helpers write a plaintext, encrypt it to a second file and read it back through the
 * chunk callback; the damage test edits the stored bytes in between. Header and track id are
 * authenticated with each chunk, so a change to either surfaces as a failed chunk.
 */
#include "e2ee/track_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "transfer/temp_dir.hpp"

namespace velmor {
namespace {

using transfer_test::TempDir;
using transfer_test::read_bytes;
using transfer_test::write_bytes;

const Uuid kTrack = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");

// Without the i >> 9 term the bytes would repeat every 256 and all full chunks would be equal.
// With it, chunk 1 differs from chunk 0 by 128 in each byte, so swapped chunks cannot go unseen.
Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  return out;
}

struct Encrypted {
  EncryptedTrackFile info;
  std::filesystem::path path;
};

// The name picks both file names, so two encryptions in one directory need different names to
// exist side by side.
Encrypted encrypt(TempDir& dir, const Bytes& plain, const std::string& name = "t") {
  auto source = dir.path() / (name + ".part");
  write_bytes(source, plain);
  auto target = dir.path() / (name + ".velm");
  auto result = encrypt_track_file(source, target, kTrack);
  EXPECT_TRUE(result.has_value()) << (result ? "" : e2ee_error_message(result.error()));
  return {std::move(*result), target};
}

// Gathers the chunks as they are delivered. Chunks before a damaged one may already have arrived,
// so on an error the gathered bytes are dropped and only the error is returned.
std::expected<Bytes, E2eeError> decrypt(const std::filesystem::path& path, const SecretBytes& key,
                                        const Uuid& track = kTrack) {
  Bytes out;
  auto header = read_track_file(path, key.span(), track, [&](std::span<const std::uint8_t> chunk) {
    out.insert(out.end(), chunk.begin(), chunk.end());
    return true;
  });
  if (!header) return std::unexpected(header.error());
  return out;
}

TEST(TrackFile, LayoutFollowsTheChunkArithmetic) {
  // For 1000000 bytes, 15 full chunks hold 983040 and the last holds 16960; 48 + 1000000 + 16 tags
  // of 16 bytes is 1000304. An empty track still has one chunk, a bare tag, so its file is 64
  // bytes.
  struct Case {
    std::uint64_t plain, chunks, last, total;
  } cases[] = {
      {0, 1, 0, 64},
      {1, 1, 1, 65},
      {65536, 1, 65536, 65600},
      {65537, 2, 1, 65617},
      {1000000, 16, 16960, 1000304},
      {524288000, 8000, 65536, 524416048},
  };
  for (const auto& c : cases) {
    TrackLayout layout{.plaintext_size = c.plain};
    EXPECT_EQ(layout.chunk_count(), c.chunks) << c.plain;
    EXPECT_EQ(layout.chunk_plain_size(c.chunks - 1), c.last) << c.plain;
    EXPECT_EQ(layout.file_size(), c.total) << c.plain;
    // 65552 is a full chunk with its tag, 65536 + 16. All chunks before the last are full, so
    // offsets need no table.
    EXPECT_EQ(layout.chunk_offset(c.chunks - 1), 48 + (c.chunks - 1) * 65552) << c.plain;
  }
}

TEST(TrackFile, RoundTripsAtTheSizesThatMatter) {
  TempDir dir;
  // Covers nothing, one byte, both sides of the chunk limit, and several chunks with a remainder.
  // Each round uses the default name, so the writer must also cope with a target that already
  // exists.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 65536u + 5u}) {
    Bytes plain = pattern(size);
    auto [info, path] = encrypt(dir, plain);
    Bytes stored = read_bytes(path);
    TrackLayout layout{.plaintext_size = size};
    ASSERT_EQ(stored.size(), layout.file_size()) << size;
    EXPECT_EQ(info.plaintext_size, size);
    EXPECT_EQ(info.chunk_size, 65536u);
    EXPECT_EQ(info.file_key.size(), 32u);
    // The header handed back to the caller must be the very bytes that were written to disk.
    EXPECT_TRUE(std::equal(info.header.begin(), info.header.end(), stored.begin()));

    auto header = TrackHeader::parse(stored);
    ASSERT_TRUE(header.has_value()) << size;
    EXPECT_EQ(header->file_id, info.file_id);
    EXPECT_EQ(header->layout.plaintext_size, size);
    EXPECT_EQ(info.file_id.bytes[6] >> 4, 4);          // version 4
    EXPECT_EQ(info.file_id.bytes[8] >> 6, 2);          // RFC 4122 variant
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 8), (Bytes{'V', 'E', 'L', 'M', 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(stored.begin() + 43, stored.begin() + 48), Bytes(5, 0));

    auto back = decrypt(path, info.file_key);
    ASSERT_TRUE(back.has_value()) << size << ": " << e2ee_error_message(back.error());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers.
    EXPECT_TRUE(*back == plain) << size;
  }
}

// Opens chunks with nonces and associated data built here by hand, so the layout is pinned
// independently of the code under test.
TEST(TrackFile, ChunksUseTheDocumentedNonceAndAssociatedData) {
  TempDir dir;
  Bytes plain = pattern(65537);
  auto [info, path] = encrypt(dir, plain);
  Bytes stored = read_bytes(path);

  // The associated data is the 48 header bytes followed by the 16 bytes of the track id, which the
  // file itself does not name.
  Bytes aad(stored.begin(), stored.begin() + 48);
  aad.insert(aad.end(), kTrack.bytes.begin(), kTrack.bytes.end());
  // 12 bytes: the 7-byte prefix from header offset 36, a 4-byte big-endian chunk index, and a flag
  // that is 1 on the last chunk. Only the low index byte is set, enough for the two chunks here.
  auto nonce = [&](std::uint8_t index, std::uint8_t last) {
    Bytes n(stored.begin() + 36, stored.begin() + 43);
    n.insert(n.end(), {0, 0, 0, index, last});
    return n;
  };
  AesGcm gcm(info.file_key.span());
  Bytes out(65536);
  std::span<const std::uint8_t> all(stored);
  EXPECT_TRUE(gcm.open(nonce(0, 0), aad, all.subspan(48, 65536), all.subspan(48 + 65536, 16), out.data()));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
  // 65537 bytes leave a single byte for chunk 1, which starts at 48 + 65552 with its tag right
  // behind it.
  EXPECT_TRUE(gcm.open(nonce(1, 1), aad, all.subspan(48 + 65552, 1), all.subspan(48 + 65552 + 1, 16), out.data()));
  EXPECT_EQ(out[0], plain[65536]);
  // The same chunk under the wrong last-chunk flag does not open.
  EXPECT_FALSE(gcm.open(nonce(1, 0), aad, all.subspan(48 + 65552, 1), all.subspan(48 + 65552 + 1, 16), out.data()));

  // An empty track: the header and the tag of zero bytes, chunk 0 with the last-chunk flag.
  auto empty = encrypt(dir, {}, "empty");
  Bytes e = read_bytes(empty.path);
  ASSERT_EQ(e.size(), 64u);
  Bytes eaad(e.begin(), e.begin() + 48);
  eaad.insert(eaad.end(), kTrack.bytes.begin(), kTrack.bytes.end());
  Bytes en(e.begin() + 36, e.begin() + 43);
  // Index 0 and flag 1 together: the only chunk is both first and last.
  en.insert(en.end(), {0, 0, 0, 0, 1});
  AesGcm egcm(empty.info.file_key.span());
  EXPECT_TRUE(egcm.open(en, eaad, {}, std::span(e).subspan(48, 16), out.data()));
}

TEST(TrackFile, EveryWriteDrawsFreshIdsKeysAndNonces) {
  TempDir dir;
  // 70000 bytes make two chunks, 65536 and 4464, so the comparisons below cover a full chunk and a
  // short last one.
  Bytes plain = pattern(70000);
  auto a = encrypt(dir, plain, "a");
  auto b = encrypt(dir, plain, "b");
  EXPECT_NE(a.info.file_id, b.info.file_id);
  EXPECT_FALSE(a.info.file_key == b.info.file_key);
  Bytes sa = read_bytes(a.path), sb = read_bytes(b.path);
  EXPECT_NE(Bytes(sa.begin() + 36, sa.begin() + 43), Bytes(sb.begin() + 36, sb.begin() + 43));
  EXPECT_NE(Bytes(sa.begin() + 48, sa.begin() + 48 + 65552), Bytes(sb.begin() + 48, sb.begin() + 48 + 65552));
  EXPECT_NE(Bytes(sa.begin() + 48 + 65552, sa.end()), Bytes(sb.begin() + 48 + 65552, sb.end()));
}

TEST(TrackFile, ReaderRefusesEveryKindOfDamage) {
  TempDir dir;
  Bytes plain = pattern(2 * 65536 + 100);
  auto [info, path] = encrypt(dir, plain);
  const Bytes good = read_bytes(path);
  auto other = encrypt(dir, plain, "other");
  const Bytes foreign = read_bytes(other.path);
  // Start of each of the three chunks; the last one holds 100 bytes of ciphertext and then its
  // tag.
  const std::size_t c0 = 48, c1 = 48 + 65552, c2 = 48 + 2 * 65552;

  // Writes the damaged bytes to a file and expects one particular error kind. ASSERT inside a
  // lambda leaves only the lambda, so the checks after a failed one still run.
  auto check = [&](const std::string& what, const Bytes& damaged, E2eeError::Kind expected,
                   const Uuid& track = kTrack) {
    auto target = dir.path() / "damaged.velm";
    write_bytes(target, damaged);
    auto result = decrypt(target, info.file_key, track);
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().kind, expected) << what << ": " << e2ee_error_message(result.error());
  };
  auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };

  // The chunk size is big-endian at offset 8. Flipping the low bit of byte 8 turns 65536 into
  // 16842752 and of byte 9 into 0, both out of bounds. In bytes 10 and 11 it gives 65792 and
  // 65537, which parse, so the failure comes from the first chunk's tag.
  for (std::size_t at = 0; at < 48; ++at) {
    // Magic, version, reserved bytes and chunk sizes out of bounds fail the header itself;
    // every other header byte is bound into each chunk.
    bool header_check = at < 10 || at >= 43;
    check("header byte " + std::to_string(at), flipped(at),
          header_check ? E2eeError::BadFormat : E2eeError::IntegrityFailed);
  }
  check("ciphertext byte", flipped(c1 + 1000), E2eeError::IntegrityFailed);
  // The last chunk's ciphertext ends at c2 + 100, so this is the fourth byte of its tag.
  check("tag byte", flipped(c2 + 100 + 3), E2eeError::IntegrityFailed);

  // Both chunks are full and move with their tags, so sizes still fit; only the index in the nonce
  // gives the swap away.
  Bytes swapped = good;
  std::copy(good.begin() + c1, good.begin() + c2, swapped.begin() + c0);
  std::copy(good.begin() + c0, good.begin() + c1, swapped.begin() + c1);
  check("chunks 0 and 1 swapped", swapped, E2eeError::IntegrityFailed);

  // The other file has the same plaintext and track id but its own key and header, so its chunk
  // must not open here.
  Bytes transplanted = good;
  std::copy(foreign.begin() + c1, foreign.begin() + c2, transplanted.begin() + c1);
  check("chunk from another file", transplanted, E2eeError::IntegrityFailed);

  // Fewer than 48 bytes cannot hold a header, so this is a format error and not a missing end.
  for (std::size_t size : {std::size_t{0}, std::size_t{47}}) check("cut to " + std::to_string(size), cut(size), E2eeError::BadFormat);
  // Once the header is whole, its plaintext size tells how much must follow. Even a cut exactly
  // between chunks, at c1 or c2, is therefore noticed and reported as Incomplete.
  for (std::size_t size : {c0, c0 + 1, c1 - 1, c1, c2, c2 + 16, good.size() - 1})
    check("cut to " + std::to_string(size), cut(size), E2eeError::Incomplete);

  // The chunks are all intact, so the reader must also look for the end of the file after the last
  // one.
  Bytes trailing = good;
  trailing.push_back(0);
  check("one byte after the last chunk", trailing, E2eeError::BadFormat);

  check("another track id", good, E2eeError::IntegrityFailed, *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3302"));

  SecretBytes wrong_key(32);
  // The reader cannot tell a wrong key from damaged data, so both give IntegrityFailed.
  auto result = decrypt(path, wrong_key);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, E2eeError::IntegrityFailed);
}

TEST(TrackFile, HeaderParsingBoundsTheSizes) {
  // TrackHeader::make does not refuse sizes out of bounds, which lets these cases reach parse.
  auto header_with = [](std::uint32_t chunk, std::uint64_t plain) {
    return TrackHeader::make({.chunk_size = chunk, .plaintext_size = plain}, Uuid{}, {}).bytes;
  };
  // Chunk sizes from 4096 to 4194304 are allowed, both ends included, and the plaintext size must
  // stay below 2^63.
  struct Case {
    std::uint32_t chunk;
    std::uint64_t plain;
    bool ok;
  } cases[] = {
      {4095, 0, false}, {4096, 0, true}, {4194304, 0, true}, {4194305, 0, false},
      {65536, (std::uint64_t{1} << 63) - 1, true}, {65536, std::uint64_t{1} << 63, false},
  };
  for (const auto& c : cases) {
    auto bytes = header_with(c.chunk, c.plain);
    EXPECT_EQ(TrackHeader::parse(bytes).has_value(), c.ok) << c.chunk << " " << c.plain;
  }
  auto bytes = header_with(65536, 10);
  EXPECT_EQ(TrackHeader::parse(std::span(bytes).first(47)).error().kind, E2eeError::BadFormat);
}

TEST(TrackFile, WriterReportsFileFailures) {
  TempDir dir;
  auto missing = encrypt_track_file(dir.path() / "nothing.part", dir.path() / "x.velm", kTrack);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, E2eeError::Io);
  // The system's own error text is passed on unchanged, number included.
  EXPECT_EQ(e2ee_error_message(missing.error()), "No such file or directory (os error 2)");

  write_bytes(dir.path() / "a.part", pattern(10));
  // The source is fine here; the target's directory "no" does not exist, so opening the output
  // fails.
  auto unwritable = encrypt_track_file(dir.path() / "a.part", dir.path() / "no" / "x.velm", kTrack);
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().kind, E2eeError::Io);

  // A file that holds fewer bytes than its size says: sysfs reports a page for short texts.
  std::optional<std::filesystem::path> short_file;
  for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
                                "/sys/kernel/address_bits"}) {
    std::error_code ec;
    auto size = std::filesystem::file_size(candidate, ec);
    // ec has to be tested first: on an error file_size returns the largest possible value, which
    // would make a missing file look like a match.
    if (!ec && size > read_bytes(candidate).size()) {
      short_file = candidate;
      break;
    }
  }
  // Skipping leaves the test here, after the checks above have already run; it depends on what the
  // system's sysfs offers.
  if (!short_file) GTEST_SKIP() << "no file here is shorter than its recorded size";
  // The writer must notice that its source ended before the recorded size, or it would store a
  // file shorter than its header claims.
  auto incomplete = encrypt_track_file(*short_file, dir.path() / "short.velm", kTrack);
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(e2ee_error_message(incomplete.error()), "This encrypted file is incomplete.");
}

}  // namespace
}  // namespace velmor
