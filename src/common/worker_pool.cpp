#include "common/worker_pool.hpp"

#include <system_error>

#include "common/threads.hpp"

namespace velmor {

WorkerPool::WorkerPool(std::size_t threads, std::string name) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  // Fewer threads than asked when the system has no more; none at all fails the pool.
  for (std::size_t i = 0; i < threads; ++i) {
    auto thread = NamedThread::start(name_, [this] { work(); });
    if (thread) {
      threads_.push_back(std::move(*thread));
    } else if (threads_.empty()) {
      throw std::system_error(thread.error(), "starting " + name_);
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the job's captures go before the next wait
    lock.lock();
  }
}

}  // namespace velmor
