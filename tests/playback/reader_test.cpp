/*
 * Checks how ranges of plaintext are read out of an encrypted stream, from a local file or over
 * HTTP. The tests seal a patterned plaintext, open it as an entry and compare what
 * read_plain_range returns with the same slice of the original. The sealed form is a 48-byte head
 * followed by chunks, with chunk n starting at 48 + n * kSealed. Several tests change the file or
 * the server after opening; whether a later read notices depends on what the entry's cache already
 * holds, so the order of reads matters.
 */
#include "playback/reader.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "playback/encrypted_fixture.hpp"
#include "transfer/local_server.hpp"

namespace velmor {
namespace {

using namespace velmor::playback_test;

TEST(LocalReader, ReadsAcrossChunksAndStopsAtTheEnd) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(3 * kChunk + 1000));
  auto entry = open_stream(f, LocalSource{f.path});
  ASSERT_TRUE(entry);
  const std::uint64_t total = f.plaintext.size();

  struct Case {
    std::uint64_t offset, length, expected;
  };
  // The first row takes 6 bytes from chunk 0 and 4 from chunk 1. The last runs from the final byte
  // of chunk 0 through chunks 1 and 2 to the first byte of chunk 3. Reading at or past the end is
  // an empty success, not an error.
  const Case cases[] = {
      {65530, 10, 10},           // chunks 0 and 1
      {0, 0, 0},                 // nothing asked, nothing read
      {0, total, total},         // the whole stream
      {total - 5, 100, 5},       // cut at the end
      {total, 10, 0},            // at the end
      {total + 100, 10, 0},      // past it
      {kChunk, kChunk, kChunk},  // exactly one chunk
      {kChunk - 1, 2 * kChunk + 2, 2 * kChunk + 2},
  };
  for (const auto& c : cases) {
    auto got = read_plain_range(*entry, c.offset, c.length);
    ASSERT_TRUE(got) << c.offset << ": " << text_of(got);
    EXPECT_EQ(got->size(), c.expected) << c.offset;
    EXPECT_EQ(*got, slice(f.plaintext, c.offset, c.expected)) << c.offset;
  }
  // Local misses read one chunk each; every chunk read so far is cached.
  EXPECT_EQ(entry->cache.order().size(), 4u);
}

TEST(LocalReader, AnEmptyStreamReadsNothing) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), {});
  auto entry = open_stream(f, LocalSource{f.path});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, 0u);
  for (std::uint64_t offset : {0, 1, 100}) {
    auto got = read_plain_range(*entry, offset, 100);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
  }
}

// Nothing is read between opening and the first damage, so the cache is empty and the reads below
// have to go to the file.
TEST(LocalReader, DamageIsReportedAndNeverCached) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(3 * kChunk));
  auto entry = open_stream(f, LocalSource{f.path});
  ASSERT_TRUE(entry);

  Bytes tampered = f.sealed;
  tampered[48 + kSealed + 100] ^= 1;  // inside chunk 1
  write_bytes(f.path, tampered);
  EXPECT_EQ(text_of(read_plain_range(*entry, kChunk, 10)), "This encrypted file failed its integrity check.");
  // Chunks are checked one by one: damage in chunk 1 leaves chunk 0 readable.
  EXPECT_TRUE(read_plain_range(*entry, 0, 10).has_value());

  // Two whole chunks and 500 bytes of the third remain. A chunk that is too short is reported as
  // incomplete, not as a failed integrity check.
  write_bytes(f.path, slice(f.sealed, 0, 48 + 2 * kSealed + 500));  // cut inside the last chunk
  EXPECT_EQ(text_of(read_plain_range(*entry, 2 * kChunk, 10)), "This encrypted file is incomplete.");

  // Mended, the same read succeeds: the failure was not kept.
  write_bytes(f.path, f.sealed);
  auto got = read_plain_range(*entry, kChunk, 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, slice(f.plaintext, kChunk, 10));

  // Chunk 2 is asked for because its only read failed and left nothing cached; a chunk in the
  // cache could be answered without the file. The error also shows that the path is looked up
  // again for this read.
  std::filesystem::remove(f.path);
  EXPECT_EQ(text_of(read_plain_range(*entry, 2 * kChunk, 10)), "No such file or directory (os error 2)");
}

TEST(LocalReader, ChunksFromAnotherTrackFail) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(1000));
  EncryptedFixture wrong = f;
  // Only the track id differs, while the file itself is intact. Opening still succeeds; the
  // mismatch shows when the first chunk is checked, with the same text as damage.
  wrong.track = Uuid::random();
  auto entry = open_stream(wrong, LocalSource{f.path});
  ASSERT_TRUE(entry);
  EXPECT_EQ(text_of(read_plain_range(*entry, 0, 10)), "This encrypted file failed its integrity check.");
}

// An object store that answers ranged GETs for one object and remembers every Range asked for.
class FakeObjectStore {
 public:
  enum class Mode { ranged, ignores_range, forbidden };

  explicit FakeObjectStore(Bytes object) : object_(std::move(object)) {
    server_.routes().Get("/object", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads while the test changes the mode or reads the
      // ranges, hence the lock. It ends when the handler returns, before a streamed body is sent,
      // so the provider below captures its own copy of the body.
      std::lock_guard lock(mutex_);
      // Recorded before the mode is looked at, so refused requests are remembered as well.
      ranges_.push_back(req.get_header_value("Range"));
      const std::string body(object_.begin(), object_.end());
      switch (mode_) {
        case Mode::forbidden:
          res.status = 403;
          res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
            sink.write("{\"error\":\"expired\"}", 17);
            sink.done();
            return true;
          });
          break;
        case Mode::ignores_range:
          // A streamed body is sent whole, whatever the request asked for.
          res.set_chunked_content_provider("application/octet-stream",
                                           [body](std::size_t, httplib::DataSink& sink) {
                                             sink.write(body.data(), body.size());
                                             sink.done();
                                             return true;
                                           });
          break;
        case Mode::ranged:
          res.set_content(body, "application/octet-stream");  // cut to the range by the server
          break;
      }
    });
    server_.start();
  }

  // The query stands for a signed address; a later test looks for it in error texts, where it must
  // not appear.
  std::string url() const { return server_.url("/object?token=secret-signature"); }
  void set_mode(Mode m) {
    std::lock_guard lock(mutex_);
    mode_ = m;
  }
  void replace(Bytes object) {
    std::lock_guard lock(mutex_);
    object_ = std::move(object);
  }
  std::vector<std::string> ranges() {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  void forget_ranges() {
    std::lock_guard lock(mutex_);
    ranges_.clear();
  }

 private:
  std::mutex mutex_;
  Bytes object_;
  Mode mode_ = Mode::ranged;
  std::vector<std::string> ranges_;
  // Declared last and so destroyed first, before the mutex and the object its handler uses.
  LocalServer server_;
};

// Both ends are inclusive, as in the header: range(0, 47) is the 48-byte head.
std::string range(std::uint64_t first, std::uint64_t last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

TEST(RemoteReader, FetchesBatchesOfSixteenChunksAndShortensTheLast) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(20 * kChunk + 777));  // 21 chunks
  FakeObjectStore store(f.sealed);
  auto entry = open_stream(f, RemoteSource{store.url()});
  ASSERT_TRUE(entry);
  EXPECT_EQ(store.ranges(), std::vector<std::string>{range(0, 47)});
  store.forget_ranges();

  auto first = read_plain_range(*entry, 0, 100);
  ASSERT_TRUE(first) << text_of(first);
  EXPECT_EQ(*first, slice(f.plaintext, 0, 100));
  // A sealed chunk is 16 bytes longer than its plaintext, 65552 for 65536. Sixteen of them after
  // the head end at 48 + 16 * 65552 - 1 = 1048879, although only 100 bytes were asked for.
  EXPECT_EQ(store.ranges(), std::vector<std::string>{range(48, 1048879)});

  // Everything up to chunk 15 comes from the cache now.
  auto cached = read_plain_range(*entry, 15 * kChunk, kChunk);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, slice(f.plaintext, 15 * kChunk, kChunk));
  EXPECT_EQ(store.ranges().size(), 1u);

  // Chunk 18 starts a batch that the file's end cuts to three chunks.
  auto tail = read_plain_range(*entry, 18 * kChunk + 5, 3 * kChunk);
  ASSERT_TRUE(tail) << text_of(tail);
  EXPECT_EQ(*tail, slice(f.plaintext, 18 * kChunk + 5, 3 * kChunk));
  EXPECT_EQ(store.ranges().back(), range(48 + 18 * kSealed, f.sealed.size() - 1));
  EXPECT_EQ(store.ranges().size(), 2u);
}

TEST(RemoteReader, ADamagedChunkFailsTheBatchButKeepsTheChunksBeforeIt) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(5 * kChunk));
  Bytes tampered = f.sealed;
  tampered[48 + 2 * kSealed + 7] ^= 0x80;  // the third chunk of the first batch
  FakeObjectStore store(tampered);
  auto entry = open_stream(f, RemoteSource{store.url()});
  ASSERT_TRUE(entry);

  // The ten bytes wanted lie in intact chunk 0, yet the read fails because chunk 2 came in the
  // same batch. The second read succeeds from the cache.
  EXPECT_EQ(text_of(read_plain_range(*entry, 0, 10)), "This encrypted file failed its integrity check.");
  auto again = read_plain_range(*entry, 0, 10);
  ASSERT_TRUE(again) << text_of(again);
  EXPECT_EQ(*again, slice(f.plaintext, 0, 10));
  // Chunks 3 and 4 are undamaged but come after the bad one, so they aren't kept.
  EXPECT_EQ(entry->cache.order(), (std::deque<std::uint64_t>{0, 1}));
}

TEST(RemoteReader, ATruncatedObjectIsIncomplete) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(4 * kChunk));
  // The head, two whole chunks and 1000 bytes of the third: the read of chunk 0 fails because its
  // batch reaches the cut.
  FakeObjectStore store(slice(f.sealed, 0, 48 + 2 * kSealed + 1000));
  auto entry = open_stream(f, RemoteSource{store.url()});
  ASSERT_TRUE(entry);
  EXPECT_EQ(text_of(read_plain_range(*entry, 0, 10)), "This encrypted file is incomplete.");
  // The two whole chunks ahead of the cut were kept.
  EXPECT_EQ(entry->cache.order(), (std::deque<std::uint64_t>{0, 1}));
}

TEST(RemoteReader, AServerThatIgnoresRangeOpensButNeverDecrypts) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(3 * kChunk));
  FakeObjectStore store(f.sealed);
  store.set_mode(FakeObjectStore::Mode::ignores_range);
  auto entry = open_stream(f, RemoteSource{store.url()});
  ASSERT_TRUE(entry);
  // Opening wants the first 48 bytes, which a whole answer also begins with. For chunk 1 the
  // answer still begins at byte 0, so the head and chunk 0 are checked in its place and fail.
  EXPECT_EQ(text_of(read_plain_range(*entry, kChunk, 10)), "This encrypted file failed its integrity check.");
}

TEST(RemoteReader, FailedFetchesNameTheStatusButNotTheAddress) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(1000));
  FakeObjectStore store(f.sealed);
  auto entry = open_stream(f, RemoteSource{store.url()});
  ASSERT_TRUE(entry);
  // Switched after opening, so the head is fetched normally and only the chunk request meets the
  // 403.
  store.set_mode(FakeObjectStore::Mode::forbidden);
  std::string text = text_of(read_plain_range(*entry, 0, 10));
  EXPECT_EQ(text, "Couldn't download the track: the server answered with status 403");

  // A loopback address is allowed, so this one gets as far as a connection that is expected to
  // fail, covering an error with no status to name.
  auto refused = fetch_cipher_range(RemoteSource{"http://127.0.0.1:1/object?token=secret-signature"}, 0, 48);
  ASSERT_FALSE(refused);
  std::string refused_text = playback_error_text(refused.error());
  EXPECT_TRUE(refused_text.starts_with("Couldn't download the track: ")) << refused_text;
  EXPECT_EQ(refused_text.find("secret-signature"), std::string::npos) << refused_text;
  EXPECT_EQ(refused_text.find("/object"), std::string::npos) << refused_text;
}

TEST(RemoteReader, OnlyHttpsOrLoopbackAddressesAreFetched) {
  // The first is plain http to a host that isn't loopback. The ftp row shows that a loopback host
  // doesn't excuse another scheme, and the last has no scheme at all.
  for (const char* url : {"http://example.com/object", "ftp://127.0.0.1/x", "file:///etc/passwd", "object"}) {
    auto r = fetch_cipher_range(RemoteSource{url}, 0, 48);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(std::holds_alternative<PlaybackFetchError>(r.error())) << url;
  }
}

}  // namespace
}  // namespace velmor
