/*
 * Runs a callable on a detached POSIX thread, handing it over in a heap-allocated Job that the new
 * thread takes over and frees.
 */
#include "playback/detached_thread.hpp"

#include <pthread.h>

#include <memory>

#include "common/files.hpp"

namespace velmor {
namespace {

struct Job {
  std::function<void()> body;
  // Kept as a bare pointer and read on the new thread, so the text must still exist then, as a
  // literal does.
  const char* name;
};

void* run(void* data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  if (job->name) pthread_setname_np(pthread_self(), job->name);
  job->body();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> start_detached(std::function<void()> job, const char* name) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* data = new Job{std::move(job), name};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run, data);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Without a thread, run does not execute and the Job is still owned here.
    delete data;
    return std::unexpected(os_error_text(rc));
  }
  return {};
}

}  // namespace velmor
