#include "playback/stream.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <openssl/crypto.h>

#include "common/encoding.hpp"
#include "common/random.hpp"

namespace velmor {

namespace {

constexpr std::size_t kPooledCapacity = kTrackChunkSize + kChunkTagSize;
constexpr std::size_t kPoolLimit = 64;

struct BufferPool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Bytes>> free;
};

BufferPool& pool() {
  static BufferPool* p = new BufferPool;  // never destroyed: buffers may outlive static teardown
  return *p;
}

// Fresh memory is faulted in with one call rather than a page at a time, which is cheaper where
// page faults are dear (virtual machines), and a new chunk buffer is always written whole.
void populate(Bytes& buffer) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  std::uintptr_t last = (begin + buffer.capacity()) & ~(page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

void recycle(Bytes* buffer) {
  std::unique_ptr<Bytes> owned(buffer);
  if (owned->capacity() != kPooledCapacity) return;
  // Kept at its full length, so handing it out again costs no clearing.
  owned->resize(kPooledCapacity);
  BufferPool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.free.size() < kPoolLimit) p.free.push_back(std::move(owned));
}

std::unique_ptr<Bytes> fresh_chunk_buffer() {
  auto buffer = std::make_unique<Bytes>();
  buffer->reserve(kPooledCapacity);
  populate(*buffer);
  buffer->resize(kPooledCapacity);
  return buffer;
}

}  // namespace

std::shared_ptr<Bytes> new_chunk_buffer(std::size_t size) {
  std::unique_ptr<Bytes> buffer;
  if (size <= kPooledCapacity) {
    BufferPool& p = pool();
    std::lock_guard lock(p.mutex);
    if (!p.free.empty()) {
      buffer = std::move(p.free.back());
      p.free.pop_back();
    }
  }
  if (!buffer) buffer = size <= kPooledCapacity ? fresh_chunk_buffer() : std::make_unique<Bytes>();
  buffer->resize(size);
  return std::shared_ptr<Bytes>(buffer.release(), recycle);
}

ChunkBudget& ChunkBudget::shared() {
  static ChunkBudget* budget = new ChunkBudget(kMaxBytes);  // never destroyed, like the streams' pool
  return *budget;
}

std::size_t ChunkBudget::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

namespace {
std::size_t size_of(const ChunkBuffer& chunk) { return chunk ? chunk->size() : 0; }
}  // namespace

ChunkCache::~ChunkCache() {
  std::lock_guard lock(budget_.mutex_);
  while (!queue_.empty()) drop(chunks_.at(queue_.front()));
}

void ChunkCache::drop(ChunkBudget::Order::iterator held) {
  ChunkCache& owner = *held->cache;
  std::size_t size = size_of(held->chunk);
  owner.bytes_ -= size;
  budget_.bytes_ -= size;
  // Almost always the owner's oldest; only the chunk just replaced in place is ever passed over.
  auto& queue = owner.queue_;
  queue.erase(queue.front() == held->index ? queue.begin() : std::find(queue.begin(), queue.end(), held->index));
  owner.chunks_.erase(held->index);
  budget_.order_.erase(held);
}

ChunkBuffer ChunkCache::find(std::uint64_t index) const {
  std::lock_guard lock(budget_.mutex_);
  auto it = chunks_.find(index);
  return it == chunks_.end() ? nullptr : it->second->chunk;
}

void ChunkCache::insert(std::uint64_t index, ChunkBuffer chunk) {
  std::lock_guard lock(budget_.mutex_);
  std::size_t size = size_of(chunk);
  ChunkBudget::Order::iterator held;
  if (auto it = chunks_.find(index); it != chunks_.end()) {
    held = it->second;
    std::size_t old = size_of(held->chunk);
    bytes_ = bytes_ - old + size;
    budget_.bytes_ = budget_.bytes_ - old + size;
    held->chunk = std::move(chunk);
  } else {
    held = budget_.order_.insert(budget_.order_.end(), {this, index, std::move(chunk)});
    chunks_.emplace(index, held);
    bytes_ += size;
    budget_.bytes_ += size;
    queue_.push_back(index);
  }
  // The chunk just inserted always stays: the reader that inserted it is about to send from it.
  while (queue_.size() > 1 && (queue_.size() > kMaxChunks || bytes_ > kMaxBytes))
    drop(chunks_.at(queue_.front() != index ? queue_.front() : queue_[1]));
  // Then the oldest chunks of any stream on the budget.
  while (budget_.bytes_ > budget_.max_bytes_) {
    auto oldest = budget_.order_.begin();
    if (oldest == held) ++oldest;
    if (oldest == budget_.order_.end()) break;
    drop(oldest);
  }
}

std::deque<std::uint64_t> ChunkCache::order() const {
  std::lock_guard lock(budget_.mutex_);
  return queue_;
}

std::size_t ChunkCache::bytes() const {
  std::lock_guard lock(budget_.mutex_);
  return bytes_;
}

std::unique_ptr<ChunkCipher> CipherPool::take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return nullptr;
  auto cipher = std::move(free_.back());
  free_.pop_back();
  return cipher;
}

void CipherPool::give(std::unique_ptr<ChunkCipher> cipher) {
  std::lock_guard lock(mutex_);
  if (free_.size() < kKept) free_.push_back(std::move(cipher));
}

EntryShare PlaybackRegistry::find(std::string_view token, UptimeDuration now) const {
  std::lock_guard lock(mutex_);
  EntryShare found;
  for (const auto& [key, entry] : entries_) {
    // No early exit and no hash of the guess: the scan costs the same wherever a guess differs.
    bool same = key.size() == token.size() && CRYPTO_memcmp(key.data(), token.data(), key.size()) == 0;
    if (same) found = entry;
  }
  if (found && now - found->created >= kStreamLifetime) return nullptr;
  return found;
}

void PlaybackRegistry::insert(const std::string& token, EntryShare entry, UptimeDuration now) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) { return now - item.second->created >= kStreamLifetime; });
  entries_[token] = std::move(entry);
}

void PlaybackRegistry::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t PlaybackRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string playback_token() {
  std::array<std::uint8_t, 24> bytes{};
  fill_random(bytes);
  return base64url_encode(bytes);
}

}  // namespace velmor
