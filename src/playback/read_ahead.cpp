#include "playback/read_ahead.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

namespace velmor {

// Blocks after the first are read ahead of the sender by one small pool shared by every answer,
// so reading and decrypting overlap with sending without starting threads per answer. A pool
// thread that finishes a block goes on with the next while the answer has room ahead, so the
// sender wakes one only now and then: waking a thread costs the sender more than a block's copy
// on a busy machine. A block no one has started is read by the sender itself when it gets there,
// so a busy pool never makes an answer wait behind others; nor does a pool thread the system has
// put aside halfway through a block of a local file: past a block's usual time the sender reads
// that block itself, taking the chunks the pool thread has already decrypted from the stream's
// cache. A remote block is waited for: a second request would fetch the same bytes again.
struct PlaybackBody::ReadAhead : std::enable_shared_from_this<ReadAhead> {
  // Deep enough that a pool thread held up for a while does not leave the sender waiting.
  static constexpr std::uint64_t kDepth = 12;
  // Pool threads at work for one answer at once: all of them, since decrypting a block takes a
  // thread longer than sending it.
  static constexpr std::uint64_t kWorkers = ReadAheadPool::kThreads;
  // The sender wakes workers once this many blocks are free ahead, not at every block it takes.
  static constexpr std::uint64_t kRefill = kDepth / 2;
  // A pool thread that runs reads and decrypts a whole block of a local file in about this long;
  // one that has not finished by then has most likely lost its CPU to other programs, often for
  // milliseconds, and the sender stops waiting for it.
  static constexpr std::chrono::microseconds kTakeOver{100};

  ReadAhead(ReadAheadPool& pool, EntryShare entry, std::uint64_t start, std::uint64_t end)
      : pool(pool), entry(std::move(entry)), start(start), end(end) {
    while (offset_of(count) < end - start) ++count;
  }
  ~ReadAhead() { pool.blocks_ahead -= blocks.size(); }

  using Result = std::expected<PlainSlices, std::string>;

  ReadAheadPool& pool;  // outlives this: the body holds a share of it, and its threads join before it ends
  const EntryShare entry;
  const bool local = std::holds_alternative<LocalSource>(entry->source);
  const std::uint64_t start, end;
  std::uint64_t count = 0;  // blocks in [start, end)
  std::mutex mutex;
  std::condition_variable changed;
  // A block taken up by the pool: its result once read; the sender may give up on it and read the
  // block itself, and the pool thread then drops what it read.
  struct Slot {
    std::optional<Result> result;
    bool abandoned = false;
  };
  std::map<std::uint64_t, Slot> blocks;  // taken up by the pool and not yet sent or dropped
  std::uint64_t claimed = 0;                              // blocks taken up, by the pool or the sender
  std::uint64_t consumed = 0;                             // blocks taken by the sender
  std::uint64_t workers = 0;                              // pool jobs posted and not yet done
  bool stop = false;

  // Blocks grow from one chunk to kPlaybackBlock, so an answer dropped soon after a seek has cost
  // little reading and decryption, while a long read soon moves in large blocks.
  static std::uint64_t offset_of(std::uint64_t index) {
    std::uint64_t at = 0;
    for (std::uint64_t size = kFirstBlock; index > 0 && size < kPlaybackBlock; --index, size *= 2) at += size;
    return at + index * kPlaybackBlock;
  }
  std::uint64_t block_start(std::uint64_t index) const { return start + offset_of(index); }
  std::uint64_t block_length(std::uint64_t index) const {
    return std::min(end, block_start(index + 1)) - block_start(index);
  }

  Result read_block(std::uint64_t index) const {
    auto slices = read_plain_slices(*entry, block_start(index), block_length(index));
    if (!slices) return std::unexpected(playback_error_text(slices.error()));
    return std::move(*slices);
  }

  // Under the lock. The pool reads ahead only once the client has gone on reading, one block more
  // for each block it takes, up to kDepth.
  std::uint64_t depth() const { return std::min<std::uint64_t>(kDepth, consumed > 0 ? consumed - 1 : 0); }
  std::uint64_t room() const {
    if (stop || claimed >= count || pool.blocks_ahead.load(std::memory_order_relaxed) >= kMaxBlocksAhead) return 0;
    std::uint64_t limit = std::min(count, consumed + depth());
    return limit > claimed ? limit - claimed : 0;
  }

  // Under the lock, by the sender after each block it takes.
  void wake_workers() {
    std::uint64_t free = room();
    if (free == 0 || (claimed > consumed && free < std::min(kRefill, depth()))) return;
    for (; workers < kWorkers && free > 0; --free) {
      ++workers;
      pool.workers.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->work();
      });
    }
  }

  void work() {
    std::unique_lock lock(mutex);
    while (room() > 0) {
      std::uint64_t index = claimed++;
      ++pool.blocks_ahead;
      auto& slot = blocks[index];  // map nodes stay put while others come and go
      lock.unlock();
      if (pool.before_read) pool.before_read();
      auto result = read_block(index);
      lock.lock();
      if (slot.abandoned) {
        blocks.erase(index);
        --pool.blocks_ahead;
        continue;
      }
      slot.result = std::move(result);
      changed.notify_all();
    }
    --workers;
  }

  // Under the lock: a block the pool has read leaves the map and the shared count together.
  Result pop(std::map<std::uint64_t, Slot>::iterator it) {
    Result block = std::move(*it->second.result);
    blocks.erase(it);
    --pool.blocks_ahead;
    return block;
  }

  // Under the lock: the bookkeeping of a block the sender takes.
  void taken(std::uint64_t index, const Result& block, bool& whole) {
    ++consumed;
    if (!block) {
      stop = true;  // nothing after a failed block is sent
      return;
    }
    whole = plain_size(*block) == block_length(index);
    wake_workers();
  }

  // The next block in order: its slices (none at the end) or its failure; `whole` tells whether
  // it holds all the bytes it should.
  Result take(bool& whole) {
    whole = true;
    std::unique_lock lock(mutex);
    std::uint64_t index = consumed;
    if (index >= count) return PlainSlices{};
    Result block;
    auto it = blocks.find(index);
    auto ready = [&] { return it->second.result.has_value(); };
    if (it != blocks.end() && (local ? changed.wait_for(lock, kTakeOver, ready) : (changed.wait(lock, ready), true))) {
      block = pop(it);
    } else {
      // Not taken up by the pool, or held up there: the sender reads it rather than wait.
      if (it != blocks.end()) it->second.abandoned = true;
      claimed = std::max(claimed, index + 1);
      lock.unlock();
      block = read_block(index);
      lock.lock();
    }
    taken(index, block, whole);
    return block;
  }

  // The next block if the pool has already read it whole; none otherwise, also for a failed or
  // short block, which take() then hands over in its turn.
  std::optional<PlainSlices> take_ready() {
    std::lock_guard lock(mutex);
    std::uint64_t index = consumed;
    auto it = blocks.find(index);
    if (it == blocks.end() || !it->second.result || !*it->second.result ||
        plain_size(**it->second.result) != block_length(index))
      return std::nullopt;
    Result block = pop(it);
    bool whole = true;
    taken(index, block, whole);
    return std::move(*block);
  }
};

PlaybackBody::PlaybackBody(std::shared_ptr<ReadAheadPool> pool, EntryShare entry, PlainSlices first_block,
                           std::uint64_t next, std::uint64_t end)
    : pool_(std::move(pool)), entry_(std::move(entry)), block_(std::move(first_block)), next_(next), end_(end) {}

namespace {
PlainSlices as_slices(Bytes bytes) {
  PlainSlices slices;
  std::size_t size = bytes.size();
  if (size > 0) slices.push_back({std::make_shared<const Bytes>(std::move(bytes)), 0, size});
  return slices;
}
}  // namespace

PlaybackBody::PlaybackBody(std::shared_ptr<ReadAheadPool> pool, EntryShare entry, Bytes first_block,
                           std::uint64_t next, std::uint64_t end)
    : PlaybackBody(std::move(pool), std::move(entry), as_slices(std::move(first_block)), next, end) {}

PlaybackBody::~PlaybackBody() {
  if (!ahead_) return;
  std::lock_guard lock(ahead_->mutex);
  ahead_->stop = true;  // blocks not yet started are dropped; one being read finishes unseen
}

std::expected<void, std::string> PlaybackBody::advance() {
  // The block handed out before stays readable until the next call: a sender may gather two.
  previous_ = std::move(block_);
  block_.clear();
  slice_ = 0;
  position_ = 0;
  if (next_ >= end_ || failed_) return {};
  if (!ahead_) ahead_ = std::make_shared<ReadAhead>(*pool_, entry_, next_, end_);
  bool whole = true;
  auto block = ahead_->take(whole);
  if (!block) {
    failed_ = true;
    return std::unexpected(block.error());
  }
  // A short block means the stream ended early (a plain file that shrank): nothing follows it.
  if (!whole) failed_ = true;
  next_ += plain_size(*block);
  block_ = std::move(*block);
  return {};
}

std::expected<void, std::string> PlaybackBody::next(BodySlices& out) {
  out.clear();
  if (slice_ >= block_.size()) {
    if (auto advanced = advance(); !advanced) return std::unexpected(advanced.error());
  }
  std::size_t bytes_out = 0;
  for (;;) {
    for (; slice_ < block_.size(); ++slice_) {
      auto bytes = block_[slice_].bytes().subspan(position_);
      if (!bytes.empty()) out.push_back(bytes);
      bytes_out += bytes.size();
      position_ = 0;
    }
    // Blocks the pool has already read go along, so the sender writes more per call; they stay
    // part of this call's block, held as long as it.
    if (failed_ || !ahead_ || bytes_out >= kGather || next_ >= end_) return {};
    auto ready = ahead_->take_ready();
    if (!ready) return {};
    next_ += plain_size(*ready);
    std::move(ready->begin(), ready->end(), std::back_inserter(block_));
  }
}

std::expected<std::size_t, std::string> PlaybackBody::read(std::span<std::uint8_t> out) {
  while (slice_ < block_.size() && position_ >= block_[slice_].length) {
    ++slice_;
    position_ = 0;
  }
  if (slice_ >= block_.size()) {
    if (auto advanced = advance(); !advanced) return std::unexpected(advanced.error());
    if (block_.empty()) return 0;
  }
  auto bytes = block_[slice_].bytes().subspan(position_);
  std::size_t n = std::min(out.size(), bytes.size());
  std::memcpy(out.data(), bytes.data(), n);
  position_ += n;
  return n;
}

}  // namespace velmor
