#include "playback/read_ahead.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "playback/encrypted_fixture.hpp"
#include "transfer/local_server.hpp"

namespace velmor {
namespace {

using namespace velmor::playback_test;

TEST(PlaybackBody, EndsEarlyWithoutErrorWhenAPlainFileShrinks) {
  TempDir dir;
  Bytes content = patterned(600'000);
  write_bytes(dir.path() / "plain.wav", content);
  auto entry = std::make_shared<PlaybackEntry>();
  entry->source = LocalSource{dir.path() / "plain.wav"};
  entry->size = content.size();
  auto first = read_plain_range(*entry, 0, kFirstBlock);
  ASSERT_TRUE(first);
  PlaybackBody body(std::make_shared<ReadAheadPool>(), entry, std::move(*first), kFirstBlock, content.size());
  std::filesystem::resize_file(dir.path() / "plain.wav", 400'000);

  Bytes out;
  std::vector<std::uint8_t> buffer(100'000);
  for (;;) {
    auto n = body.read(buffer);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(out, slice(content, 0, 400'000));
}

TEST(PlaybackBody, AFailedBlockIsAnErrorCarryingItsText) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(600'000));
  auto entry = open_stream(f, LocalSource{f.path});
  ASSERT_TRUE(entry);
  auto first = read_plain_range(*entry, 0, kFirstBlock);
  ASSERT_TRUE(first);
  PlaybackBody body(std::make_shared<ReadAheadPool>(), entry, std::move(*first), kFirstBlock, entry->size);
  Bytes tampered = f.sealed;
  tampered[48 + 3 * kSealed] ^= 1;
  write_bytes(f.path, tampered);

  // Everything before the tampered chunk arrives, none of it does, and the failure carries its text.
  std::vector<std::uint8_t> buffer(kFirstBlock);
  std::uint64_t delivered = 0;
  std::expected<std::size_t, std::string> n;
  while ((n = body.read(buffer)) && *n > 0) delivered += *n;
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "This encrypted file failed its integrity check.");
  EXPECT_GE(delivered, kChunk);
  EXPECT_LE(delivered, 3 * kChunk);
}

// Drains a body the way the server does: the slices of one call are read only after the call
// that follows it, which they must outlive. Pauses now and then so the pool gets ahead and blocks
// it has read go along with a call.
struct Drained {
  Bytes bytes;
  std::optional<std::string> error;
  std::uint64_t largest_call = 0;
};

Drained drain(PlaybackBody& body) {
  Drained d;
  BodySlices held;
  for (int call = 0;; ++call) {
    if (call % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    BodySlices fresh;
    auto next = body.next(fresh);
    for (auto bytes : held) d.bytes.insert(d.bytes.end(), bytes.begin(), bytes.end());
    held = fresh;
    std::uint64_t size = 0;
    for (auto bytes : fresh) size += bytes.size();
    d.largest_call = std::max(d.largest_call, size);
    if (!next) {
      d.error = next.error();
      return d;
    }
    if (fresh.empty()) return d;
  }
}

std::unique_ptr<PlaybackBody> body_from(const std::shared_ptr<ReadAheadPool>& pool, const EntryShare& entry,
                                        std::uint64_t start, std::uint64_t end) {
  auto first = read_plain_slices(*entry, start, std::min(end - start, kFirstBlock - start % kFirstBlock));
  EXPECT_TRUE(first);
  std::uint64_t after = start + plain_size(*first);
  return std::make_unique<PlaybackBody>(pool, entry, std::move(*first), after, end);
}

TEST(PlaybackBody, SendsEveryByteOfARangeInOrderWhateverTheSource) {
  auto pool = std::make_shared<ReadAheadPool>();
  TempDir dir;
  const std::uint64_t size = 40 * kChunk + 12345;  // blocks of every size, and a short last chunk
  auto f = make_encrypted(dir.path(), patterned(size));
  write_bytes(dir.path() / "plain.wav", f.plaintext);
  auto plain = std::make_shared<PlaybackEntry>();
  plain->source = LocalSource{dir.path() / "plain.wav"};
  plain->size = size;
  EntryShare entries[] = {open_stream(f, LocalSource{f.path}), plain};

  struct Case {
    std::uint64_t start, end;
  };
  const Case cases[] = {{0, size}, {kChunk - 1, size}, {12345, 20 * kChunk + 7}, {size - 10, size}};
  for (const auto& entry : entries)
    for (const auto& c : cases) {
      auto body = body_from(pool, entry, c.start, c.end);
      Drained d = drain(*body);
      EXPECT_FALSE(d.error) << *d.error;
      EXPECT_EQ(d.bytes, slice(f.plaintext, c.start, c.end - c.start)) << c.start << "-" << c.end;
    }
  // Blocks read ahead went out together with the one before them.
  auto body = body_from(pool, entries[1], 0, size);
  EXPECT_GT(drain(*body).largest_call, kPlaybackBlock);
}

TEST(PlaybackBody, ADamagedChunkEndsTheBodyAfterEveryByteBeforeIt) {
  auto pool = std::make_shared<ReadAheadPool>();
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(40 * kChunk));
  auto entry = open_stream(f, LocalSource{f.path});
  Bytes tampered = f.sealed;
  tampered[48 + 30 * kSealed + 5] ^= 1;
  write_bytes(f.path, tampered);
  auto body = body_from(pool, entry, 0, entry->size);
  Drained d = drain(*body);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(*d.error, "This encrypted file failed its integrity check.");
  EXPECT_EQ(d.bytes, slice(f.plaintext, 0, d.bytes.size()));
  EXPECT_LE(d.bytes.size(), 30 * kChunk);
  EXPECT_GE(d.bytes.size(), 16 * kChunk);
}

// Holds up the first thread that calls it until released, or for ten seconds at most.
class Hold {
 public:
  void operator()() {
    std::unique_lock lock(mutex_);
    if (holding_) return;
    holding_ = true;
    released_.wait_for(lock, std::chrono::seconds(10), [&] { return release_; });
    let_go_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return holding_ && !let_go_;
  }
  bool let_go() {
    std::lock_guard lock(mutex_);
    return let_go_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false, release_ = false, let_go_ = false;
};

TEST(PlaybackBody, ALocalBlockHeldUpInThePoolIsReadByTheSenderAndTheWindowComesBackWhole) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(48 * kChunk + 999));
  auto entry = open_stream(f, LocalSource{f.path});
  ASSERT_TRUE(entry);
  auto hold = std::make_shared<Hold>();
  auto pool = std::make_shared<ReadAheadPool>();
  pool->before_read = [hold] { (*hold)(); };
  auto body = body_from(pool, entry, 0, entry->size);
  Drained d = drain(*body);
  EXPECT_FALSE(d.error) << *d.error;
  EXPECT_EQ(d.bytes, f.plaintext);
  // The pool thread that took the block up is still held: the answer did not wait for it.
  EXPECT_TRUE(hold->holding());

  // What that thread reads late is dropped, and the blocks it held are counted free again.
  hold->release();
  body.reset();
  for (int wait = 0; wait < 500 && pool->blocks_ahead.load() != 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(hold->let_go());
  EXPECT_EQ(pool->blocks_ahead.load(), 0u);
}

// Serves one object by range.
class ObjectStore {
 public:
  explicit ObjectStore(Bytes object) : object_(std::move(object)) {
    server_.routes().Get("/object", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(object_.begin(), object_.end()), "application/octet-stream");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/object"); }

 private:
  Bytes object_;
  transfer_test::LocalServer server_;
};

TEST(PlaybackBody, ARemoteBlockHeldUpInThePoolIsWaitedFor) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(48 * kChunk + 999));
  ObjectStore store(f.sealed);
  auto entry = open_stream(f, RemoteSource{store.url()});
  ASSERT_TRUE(entry);
  auto hold = std::make_shared<Hold>();
  auto pool = std::make_shared<ReadAheadPool>();
  pool->before_read = [hold] { (*hold)(); };
  std::thread release([hold] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hold->release();
  });
  auto body = body_from(pool, entry, 0, entry->size);
  Drained d = drain(*body);
  // Fetching the block again would cost a second request for the same bytes.
  EXPECT_TRUE(hold->let_go());
  release.join();
  EXPECT_FALSE(d.error) << *d.error;
  EXPECT_EQ(d.bytes, f.plaintext);
}

TEST(PlaybackBody, ManyAnswersAtOnceAllFinishWhenTheReadAheadIsShared) {
  auto pool = std::make_shared<ReadAheadPool>();
  // More answers than the shared read-ahead has blocks for, each started and left: those that
  // get no blocks ahead read their own, and every one ends whole.
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(48 * kChunk));
  auto entry = open_stream(f, LocalSource{f.path});
  std::vector<std::unique_ptr<PlaybackBody>> bodies;
  std::vector<Bytes> got(40);
  for (std::size_t i = 0; i < got.size(); ++i) bodies.push_back(body_from(pool, entry, 0, entry->size));
  std::vector<std::uint8_t> buffer(kPlaybackBlock);
  for (int round = 0; round < 8; ++round)
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      auto n = bodies[i]->read(buffer);
      ASSERT_TRUE(n) << n.error();
      got[i].insert(got[i].end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    for (;;) {
      auto n = bodies[i]->read(buffer);
      ASSERT_TRUE(n) << n.error();
      if (*n == 0) break;
      got[i].insert(got[i].end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    EXPECT_EQ(got[i], f.plaintext) << i;
  }
}


// The threads of this process.
std::size_t thread_count() {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* task = ::readdir(tasks))
    if (task->d_name[0] != '.') ++count;
  ::closedir(tasks);
  return count;
}

TEST(ReadAheadPool, AnAnswerKeepsItsPoolAndThePoolEndsWithTheLastShare) {
  TempDir dir;
  auto f = make_encrypted(dir.path(), patterned(24 * kChunk));
  auto entry = open_stream(f, LocalSource{f.path});
  const std::size_t before = thread_count();
  auto pool = std::make_shared<ReadAheadPool>();
  EXPECT_EQ(thread_count(), before + ReadAheadPool::kThreads);
  auto body = body_from(pool, entry, 0, entry->size);
  pool.reset();  // the server's state goes first: the answer still reads ahead to its end
  Drained d = drain(*body);
  EXPECT_FALSE(d.error) << *d.error;
  EXPECT_EQ(d.bytes, f.plaintext);
  body.reset();
  // Joined threads may still be listed for a moment while the system lets them go.
  for (int wait = 0; wait < 200 && thread_count() != before; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace velmor
