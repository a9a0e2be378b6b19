/*
 * Exercises the pieces behind encrypted playback: a chunk cache, the byte budget that several
 * caches can share, the pool that recycles chunk buffers, the registry of opened entries and the
 * tokens. Caches built on one ChunkBudget draw on a single age order, so an insert into one may
 * evict from another, and a cache that is destroyed returns its bytes. Buffers and entries are
 * handed out as shared pointers, so dropping them from a cache or registry does not take them from
 * a reader. Registry tests pass the time in, which lets them check hours of ageing without
 * waiting.
 */
#include "playback/stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace velmor {
namespace {

ChunkBuffer chunk_of(std::size_t size, std::uint8_t fill = 0) { return std::make_shared<const Bytes>(size, fill); }

// Inserting 112 chunks into a cache that keeps 96 drops the first 16, keys 0 to 15, so position i
// holds key 16 + i. Chunk 5 is looked up once 20 is in and is still evicted.
TEST(ChunkCache, EvictsByFirstInsertionAndKeepsTheQueueExact) {
  ChunkCache cache;
  for (std::uint64_t i = 0; i < 112; ++i) {
    cache.insert(i, chunk_of(65536));
    // A hit does not refresh a chunk's place.
    if (i == 20) EXPECT_NE(cache.find(5), nullptr);
  }
  auto order = cache.order();
  ASSERT_EQ(order.size(), 96u);
  for (std::uint64_t i = 0; i < 96; ++i) EXPECT_EQ(order[i], 16 + i);
  EXPECT_EQ(cache.find(15), nullptr);
  EXPECT_NE(cache.find(16), nullptr);
  EXPECT_NE(cache.find(111), nullptr);
  EXPECT_EQ(cache.bytes(), 96u * 65536);
}

// Key 7 keeps its place ahead of 8 although it was written last. The byte count gives up the old
// 10 bytes before adding the new 10, so it ends at 20 and not 30.
TEST(ChunkCache, ReinsertingReplacesTheBufferInPlace) {
  ChunkCache cache;
  cache.insert(7, chunk_of(10, 1));
  cache.insert(8, chunk_of(10, 2));
  cache.insert(7, chunk_of(10, 3));
  EXPECT_EQ(cache.order(), (std::deque<std::uint64_t>{7, 8}));
  EXPECT_EQ(cache.find(7)->at(0), 3);
  EXPECT_EQ(cache.bytes(), 20u);
}

// Ten chunks are far below the count limit of 96 but add up to 40 MiB, so only kMaxBytes can hold
// the total down. The newest chunk has to survive its own insert.
TEST(ChunkCache, LargeChunksAreBoundedByBytesNotJustCount) {
  ChunkCache cache;
  constexpr std::size_t kLarge = 4 * 1024 * 1024;
  for (std::uint64_t i = 0; i < 10; ++i) cache.insert(i, chunk_of(kLarge));
  EXPECT_LE(cache.bytes(), ChunkCache::kMaxBytes);
  EXPECT_EQ(cache.order().back(), 9u);
  EXPECT_NE(cache.find(9), nullptr);
}

// Inserting chunks 1 to 96 after chunk 0 makes 97, one too many, so chunk 0 goes while `held`
// still owns its bytes.
TEST(ChunkCache, AReaderKeepsItsBufferAfterEviction) {
  ChunkCache cache;
  cache.insert(0, chunk_of(65536, 9));
  ChunkBuffer held = cache.find(0);
  for (std::uint64_t i = 1; i <= 96; ++i) cache.insert(i, chunk_of(65536));
  EXPECT_EQ(cache.find(0), nullptr);
  EXPECT_EQ(held->size(), 65536u);
  EXPECT_EQ(held->at(100), 9);
}

// Caches on one small budget: what each holds, in order.
std::vector<std::deque<std::uint64_t>> orders(std::initializer_list<const ChunkCache*> caches) {
  std::vector<std::deque<std::uint64_t>> out;
  for (const ChunkCache* cache : caches) out.push_back(cache->order());
  return out;
}

TEST(ChunkCache, TheSharedBudgetDropsTheOldestChunkOfAnyStreamFirst) {
  using Orders = std::vector<std::deque<std::uint64_t>>;
  // With 40 bytes and chunks of 10, the fifth insert brings the total to 50 and a's chunk 0, the
  // oldest of both caches, goes even though b is the one inserting.
  ChunkBudget budget(40);
  ChunkCache a(budget), b(budget);
  a.insert(0, chunk_of(10));
  a.insert(1, chunk_of(10));
  b.insert(0, chunk_of(10));
  b.insert(1, chunk_of(10));
  b.insert(2, chunk_of(10));
  EXPECT_EQ(orders({&a, &b}), (Orders{{1}, {0, 1, 2}}));
  // Replacing a chunk keeps its age and counts its new size.
  b.insert(0, chunk_of(20));
  // Growing b's chunk 0 from 10 to 20 makes 50 again. The oldest is now a's chunk 1, so a ends up
  // empty and b holds 20 + 10 + 10.
  EXPECT_EQ(orders({&a, &b}), (Orders{{}, {0, 1, 2}}));
  EXPECT_EQ(budget.bytes(), 40u);
  a.insert(5, chunk_of(10));
  // The new chunk makes 50, and b's chunk 0 goes first because the replacement left its age alone.
  // Its 20 bytes leave 30 in use.
  EXPECT_EQ(orders({&a, &b}), (Orders{{5}, {1, 2}}));
  EXPECT_EQ(a.bytes() + b.bytes(), budget.bytes());
  EXPECT_EQ(b.find(0), nullptr);
  // The oldest chunk, replaced by a larger one, stays; the next oldest go.
  b.insert(1, chunk_of(40));
  // The total is 30 - 10 + 40 = 60. Evicting the chunk just written would defeat the insert, so
  // b's chunk 2 and a's chunk 5 go instead, which brings it to 40.
  EXPECT_EQ(orders({&a, &b}), (Orders{{}, {1}}));
  EXPECT_EQ(budget.bytes(), 40u);
}

// The 500-byte chunk evicts everything else and stays, over the budget of 100, so that its reader
// can still be served. The next insert finds 510 bytes in use and drops it, leaving 10.
TEST(ChunkCache, AChunkLargerThanTheBudgetStaysAloneUntilTheNext) {
  ChunkBudget budget(100);
  ChunkCache a(budget), b(budget);
  a.insert(0, chunk_of(30));
  b.insert(0, chunk_of(500));
  EXPECT_TRUE(a.order().empty());
  EXPECT_NE(b.find(0), nullptr);
  b.insert(1, chunk_of(10));
  EXPECT_EQ(b.order(), std::deque<std::uint64_t>{1});
  EXPECT_EQ(budget.bytes(), 10u);
}

TEST(ChunkCache, AStreamThatGoesGivesItsBytesBack) {
  ChunkBudget budget(1000);
  ChunkCache kept(budget);
  kept.insert(0, chunk_of(100));
  {
    ChunkCache gone(budget);
    for (std::uint64_t i = 0; i < 8; ++i) gone.insert(i, chunk_of(100));
    EXPECT_EQ(budget.bytes(), 900u);
  }
  // Destroying `gone` returns its 800 bytes, leaving the 100 of `kept`. Ten more chunks then make
  // 1100, so exactly one, chunk 0, has to go.
  EXPECT_EQ(budget.bytes(), 100u);
  // The chunks of the cache that went are no longer in the shared order.
  for (std::uint64_t i = 1; i <= 10; ++i) kept.insert(i, chunk_of(100));
  EXPECT_EQ(kept.order().front(), 1u);
  EXPECT_EQ(budget.bytes(), 1000u);
}

// Readers on several threads filling streams that come and go, all on one budget: it is never
// exceeded, and every byte it counts is held by a cache.
TEST(ChunkCache, ConcurrentStreamsStayWithinTheirSharedBudget) {
  constexpr std::size_t kBudget = 64 * 1024;
  ChunkBudget budget(kBudget);
  ChunkCache shared(budget);
  std::atomic<bool> over{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        ChunkCache own(budget);
        for (std::uint64_t i = 0; i < 24; ++i) {
          // Sizes cycle through 1024, 1536 and 2048, so one thread's 24 chunks come to 36864
          // bytes. Two such threads already exceed the 65536 of the budget, which forces evictions
          // across caches.
          own.insert(i, chunk_of(1024 + 512 * ((i + t) % 3), static_cast<std::uint8_t>(i)));
          shared.insert((i * 7 + t) % 50, chunk_of(1024));
          if (ChunkBuffer hit = shared.find(i % 50); hit && hit->size() != 1024) over = true;
          // A miss is fine, since another thread's insert may have evicted the chunk. A hit must
          // carry the fill byte of its own key.
          if (ChunkBuffer mine = own.find(i); mine && mine->at(0) != static_cast<std::uint8_t>(i)) over = true;
          if (budget.bytes() > kBudget) over = true;
        }
      }
    });
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(over);
  // The threads are joined and their `own` caches destroyed, so whatever the budget still counts
  // must belong to `shared`.
  EXPECT_EQ(budget.bytes(), shared.bytes());
}

// The first buffer has to be released, by leaving the inner scope, before the second is asked for.
// `first` is only compared afterwards, never read through. The reused buffer reports size 100 but
// keeps its capacity of 65552.
TEST(ChunkCache, AFreedBufferIsHandedToTheNextStreamAtExactlyTheSizeAsked) {
  const std::uint8_t* first;
  {
    std::shared_ptr<Bytes> buffer = new_chunk_buffer(65536 + 16);
    std::fill(buffer->begin(), buffer->end(), 0xAB);
    first = buffer->data();
  }
  std::shared_ptr<Bytes> again = new_chunk_buffer(100);
  EXPECT_EQ(again->data(), first);
  EXPECT_EQ(again->size(), 100u);
  EXPECT_EQ(again->capacity(), 65536u + 16);
  // A larger buffer than the pool's is made for the asker, at its size.
  EXPECT_EQ(new_chunk_buffer(1 << 20)->size(), 1u << 20);
}

std::shared_ptr<PlaybackEntry> entry_created_at(UptimeDuration created) {
  auto entry = std::make_shared<PlaybackEntry>();
  entry->created = created;
  return entry;
}

// The limit is exclusive: at hour 100 an entry made at hour 92 is refused, and one made a second
// later is served. A lookup only refuses, so the size stays 2 until the insert of "new" removes
// "old".
TEST(PlaybackRegistry, NeverServesAnEntryEightHoursOldAndPrunesItAtTheNextInsert) {
  using namespace std::chrono;
  PlaybackRegistry registry;
  UptimeDuration now = hours(100);
  registry.insert("old", entry_created_at(now - hours(8)), now - hours(8));
  registry.insert("young", entry_created_at(now - hours(8) + seconds(1)), now - hours(8) + seconds(1));
  // Refused as soon as it ages out, though nothing has been registered since.
  EXPECT_EQ(registry.find("old", now), nullptr);
  EXPECT_NE(registry.find("old", now - seconds(1)), nullptr);
  EXPECT_EQ(registry.size(), 2u);

  registry.insert("new", entry_created_at(now), now);
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_NE(registry.find("young", now), nullptr);
  EXPECT_NE(registry.find("new", now), nullptr);
}

// The second insert runs at hour 1, when "later" is 19 hours ahead. Such a negative age must not
// count as expired.
TEST(PlaybackRegistry, AnEntryFromTheFutureStays) {
  using namespace std::chrono;
  PlaybackRegistry registry;
  registry.insert("later", entry_created_at(hours(20)), hours(20));
  registry.insert("now", entry_created_at(hours(1)), hours(1));
  EXPECT_EQ(registry.size(), 2u);
}

TEST(PlaybackRegistry, ClearDropsEveryEntryButNotSharesInUse) {
  PlaybackRegistry registry;
  UptimeDuration now = uptime_now();  // find below counts age from now, so the entries are fresh
  auto entry = entry_created_at(now);
  entry->size = 42;
  registry.insert("a", entry, now);
  registry.insert("b", entry_created_at(now), now);
  EntryShare in_use = registry.find("a");
  ASSERT_NE(in_use, nullptr);
  registry.clear();
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(registry.find("a"), nullptr);
  EXPECT_EQ(in_use->size, 42u);
}

// Four character ranges of 26, 26 and 10 plus two signs give 64 symbols. The set drops duplicates,
// so a size of 200 means no token came twice.
TEST(PlaybackToken, IsThirtyTwoUrlSafeCharactersAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string token = playback_token();
    ASSERT_EQ(token.size(), 32u);
    for (char c : token) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      EXPECT_TRUE(ok) << token;
    }
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace velmor
