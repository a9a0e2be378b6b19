/*
 * Wraps pthreads in an owning handle and splits work over such handles. A new thread receives its
 * name and body in a heap block. `joinable_` records whether a thread is still held; join, detach
 * and moving away clear it, so a thread is not joined or detached twice.
 */
#include "common/threads.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace velmor {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* run_start(void* data) {
  // Takes ownership, so the block is freed once the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(data));
  name_this_thread(start->name);
  start->body();
  return nullptr;
}

}  // namespace

void name_this_thread(const std::string& name) {
  // Linux refuses a name longer than 15 bytes plus the terminator instead of cutting it.
  if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::expected<NamedThread, std::error_code> NamedThread::start(std::string name, std::function<void()> body,
                                                               std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  if (stack_bytes != 0) pthread_attr_setstacksize(&attr, stack_bytes);
  auto* start = new Start{std::move(name), std::move(body)};
  NamedThread thread;
  int rc = pthread_create(&thread.thread_, &attr, run_start, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took the block, so it is still owned here.
    delete start;
    return std::unexpected(std::error_code(rc, std::system_category()));
  }
  thread.joinable_ = true;
  return thread;
}

NamedThread::~NamedThread() { join(); }

NamedThread::NamedThread(NamedThread&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // The thread held until now must end before its handle is overwritten.
    join();
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

void NamedThread::join() {
  if (!std::exchange(joinable_, false)) return;
  pthread_join(thread_, nullptr);
}

void NamedThread::detach() {
  if (!std::exchange(joinable_, false)) return;
  pthread_detach(thread_);
}

void split_over_ranges(std::size_t count, std::size_t threads, const std::string& name,
                       const std::function<void(std::size_t begin, std::size_t end)>& work) {
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
  // Rounded up so the ranges cover everything: 5 items over 4 threads give a share of 2 and the
  // ranges 0-2, 2-4 and 4-5; the fourth would be empty, so the loop stops there.
  const std::size_t share = (count + threads - 1) / threads;
  std::vector<NamedThread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    std::size_t begin = std::min(count, t * share), end = std::min(count, begin + share);
    if (begin == end) break;
    // Capturing `work` by reference holds because `helpers` joins its threads before this function
    // returns.
    auto helper = NamedThread::start(name, [&work, begin, end] { work(begin, end); });
    if (helper) helpers.push_back(std::move(*helper));
    else work(begin, end);  // no thread to spare: that share is done here
  }
  // With no items this still calls `work(0, 0)` once.
  work(0, std::min(count, share));
  // The helpers join as they go.
}

}  // namespace velmor
