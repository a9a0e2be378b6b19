// The body of a playback answer: the plaintext of a range, block after block, the blocks after the
// first read and decrypted ahead of the sender by a pool that one server's answers share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/http_server.hpp"
#include "common/worker_pool.hpp"
#include "playback/reader.hpp"
#include "playback/stream.hpp"

namespace velmor {

// The read-ahead threads of one playback server and the count of blocks they hold read ahead over
// all its answers. The server's state owns it and every body holds a share, so it ends (its threads
// joined) once the server and the last answer have gone.
struct ReadAheadPool {
  static constexpr std::size_t kThreads = 4;
  // Declared before the threads, so it outlives the jobs they finish as they are joined.
  std::atomic<std::uint64_t> blocks_ahead{0};
  // Runs on a pool thread before it reads a block; tests hold a thread up here. Set before the
  // pool's first answer.
  std::function<void()> before_read;
  WorkerPool workers{kThreads, "velmor-readahead"};
};

// The plaintext of [next, end) of one stream, after a first block already at hand, produced block
// by block as it is read. While one block is being sent the next ones are read and decrypted by
// `pool`.
class PlaybackBody final : public ResponseBody {
 public:
  PlaybackBody(std::shared_ptr<ReadAheadPool> pool, EntryShare entry, PlainSlices first_block, std::uint64_t next,
               std::uint64_t end);
  PlaybackBody(std::shared_ptr<ReadAheadPool> pool, EntryShare entry, Bytes first_block, std::uint64_t next,
               std::uint64_t end);
  ~PlaybackBody() override;
  PlaybackBody(const PlaybackBody&) = delete;
  PlaybackBody& operator=(const PlaybackBody&) = delete;

  // Fills `out`: the count, 0 at the end, or the failing block's text.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out);
  // The rest of the current block, then block after block; nothing at the end.
  std::expected<void, std::string> next(BodySlices& out) override;

  // At most this much of what the pool has read ahead goes out with one call of next().
  static constexpr std::size_t kGather = 524288;

 private:
  struct ReadAhead;
  // Replaces the used-up block with the next; an empty block at the end.
  std::expected<void, std::string> advance();

  std::shared_ptr<ReadAheadPool> pool_;
  EntryShare entry_;
  PlainSlices block_;
  PlainSlices previous_;
  std::size_t slice_ = 0;     // the slice being handed out
  std::size_t position_ = 0;  // within it
  std::uint64_t next_;
  std::uint64_t end_;
  bool failed_ = false;  // after a failed or short block nothing more is read
  std::shared_ptr<ReadAhead> ahead_;
};

}  // namespace velmor
