#include "common/blocking_pool.hpp"

#include <chrono>

#include "common/threads.hpp"

namespace velmor {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  drained_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::spawn(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ > 0) {
    wake_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;
  // Counted before it starts and detached: the destructor waits for the count, not the threads.
  ++threads_;
  if (auto thread = NamedThread::start("velmor-blocking", [this] { worker(); })) {
    thread->detach();
    return;
  }
  --threads_;
  if (threads_ > 0) return;  // no thread to spare: the running ones take the job in turn
  // No thread at all: the job runs here rather than wait for a spawn that may never come.
  auto mine = std::move(jobs_.back());
  jobs_.pop_back();
  lock.unlock();
  mine();
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, std::chrono::seconds(10),
                                 [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --threads_;
  drained_.notify_all();
}

}  // namespace velmor
