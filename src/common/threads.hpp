// Every thread of the program is started here or by one of the pools, named for the system's tools.
//
// The threads, and what may run on each:
//   main loop         GTK, WebKit and the window; nothing that can wait. Answers and events reach
//                     WebKit only after `run_on_main` brought them here.
//   velmor-commands   the command lane: every page call's body is read, decoded and run in arrival
//                     order; each command's table entry names its lane.
//   velmor-folders    the second lane, for folder sync's calls (a walk there lets later calls pass).
//   velmor-blocking   the long commands' file, network and decryption work: threads started on
//                     demand up to 64, leaving after 10 s without work (BlockingPool).
//   velmor-playback   the loopback server's fixed threads (HttpServer).
//   velmor-readahead  the loopback server's read-ahead pool, owned by the server's state and shared
//                     by its answers (ReadAheadPool); it ends with the last of them.
//   velmor-watch      one thread reading inotify for folder sync (platform/file_watcher).
//   velmor-sync       folder sync's stability worker, one a process, until the process ends.
//   fan-out           a command that splits independent work (sealing grants, reading file sizes,
//                     copying a file beside its encryption) starts helpers for that call alone and
//                     joins them before it answers (`split_over_ranges`, `NamedThread`).
//   velmor-config     the start's one thread with a large stack for building the context, joined
//                     before the window opens (app/run).
// No lock is held across a network transfer, and no thread outlives its owner but the folder-sync
// worker, which runs until the process ends.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <system_error>

#include <pthread.h>

namespace velmor {

// A started thread that is joined when it goes, unless it was detached.
class NamedThread {
 public:
  NamedThread() = default;
  ~NamedThread();
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;

  // `name` is cut to the system's 15 bytes; a `stack_bytes` of 0 takes the system's default. Fails
  // with the system's error when no thread can be had, and `body` has not run.
  static std::expected<NamedThread, std::error_code> start(std::string name, std::function<void()> body,
                                                           std::size_t stack_bytes = 0);

  bool joinable() const { return joinable_; }
  void join();
  // The thread runs on by itself until its body returns.
  void detach();

 private:
  pthread_t thread_{};
  bool joinable_ = false;
};

// Names the calling thread (pools name their own threads so).
void name_this_thread(const std::string& name);

// The processor count the system reports, at least 1.
std::size_t hardware_threads();

// Runs `work(begin, end)` over `count` items cut into `threads` contiguous ranges of near-equal size,
// the caller taking the first and named helpers the others, and returns once all are done. A range
// whose helper cannot be started runs on the caller, so the work is always done whole.
void split_over_ranges(std::size_t count, std::size_t threads, const std::string& name,
                       const std::function<void(std::size_t begin, std::size_t end)>& work);

}  // namespace velmor
