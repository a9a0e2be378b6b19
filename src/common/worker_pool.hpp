// A fixed number of threads taking jobs in the order they were posted. The threads start with the
// pool and stay until it ends, so the thread count never depends on the load.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/threads.hpp"

namespace velmor {

class WorkerPool {
 public:
  // `name` names the threads for the system's tools (cut to 15 bytes). Starts as many of
  // `threads` as the system gives, and throws std::system_error when it gives none.
  WorkerPool(std::size_t threads, std::string name);
  // Runs the jobs already posted, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);
  std::size_t threads() const { return threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::string name_;
  std::vector<NamedThread> threads_;
};

}  // namespace velmor
