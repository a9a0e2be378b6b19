// Folder sync's speed targets, each against its reference in the same run:
//   walk:    scan_folder over 100,000 files in 1,000 folders, against find(1) on the same tree;
//   first walk: adding a folder of 10,000 and of 100,000 files (walk, record, watches), per file,
//            which stays flat as the count grows;
//   latency: from a file's last write to its "folder-sync://file" event with 10,000 files watched,
//            counted in worker cycles of one second (the target is two to three).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/folders.hpp"
#include "folder_sync/candidates.hpp"
#include "folder_sync/state.hpp"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;

// Generated trees, removed when the benchmark ends.
struct Scratch {
  std::vector<std::filesystem::path> dirs;
  ~Scratch() {
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};

std::filesystem::path scratch(const std::string& name) {
  static Scratch all;
  auto dir = std::filesystem::temp_directory_path() / ("velmor-bench-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  all.dirs.push_back(dir);
  return dir;
}

void touch(const std::filesystem::path& p, std::size_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
  ::close(fd);
}

// A music library: artists / albums, 100 files per album folder, most of them audio.
std::filesystem::path make_library(const std::string& name, int artists, int albums, int files_per_album) {
  auto root = scratch(name);
  const char* kinds[] = {".mp3", ".flac", ".m4a", ".mp3", ".wav"};
  for (int a = 0; a < artists; ++a) {
    for (int b = 0; b < albums; ++b) {
      auto album = root / ("Artist " + std::to_string(a)) / ("Album " + std::to_string(b));
      std::filesystem::create_directories(album);
      for (int f = 0; f < files_per_album; ++f) {
        std::string file = f < files_per_album * 9 / 10 ? std::to_string(f) + " Track" + kinds[f % 5]
                                                         : "extra " + std::to_string(f) + (f % 2 ? ".jpg" : ".cue");
        touch(album / file, 1000 + f);
      }
    }
  }
  return root;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_WalkAgainstFind(benchmark::State& state) {
  static const auto root = make_library("walk", 25, 40, 100);  // 1,000 album folders, 100,000 files
  const std::string find_all = "find '" + root.string() + "' > /dev/null";
  const std::string find_sizes = "find '" + root.string() + "' -type f -printf '%s %p\\n' > /dev/null";
  if (std::system(find_all.c_str()) != 0) state.SkipWithError("find failed");  // warms the caches
  double find_s = 0, find_sizes_s = 0, walk_s = 0;
  std::size_t listed = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    if (std::system(find_all.c_str()) != 0) state.SkipWithError("find failed");
    find_s += seconds_since(t);
    t = Clock::now();
    if (std::system(find_sizes.c_str()) != 0) state.SkipWithError("find failed");
    find_sizes_s += seconds_since(t);
    t = Clock::now();
    std::vector<WalkEntry> found;
    scan_folder(root.string(), found);
    const double w = seconds_since(t);
    walk_s += w;
    listed = found.size();
    state.SetIterationTime(w);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["find_ms"] = 1000 * find_s / n;
  state.counters["find_sizes_ms"] = 1000 * find_sizes_s / n;
  state.counters["walk_ms"] = 1000 * walk_s / n;
  state.counters["walk_per_find"] = walk_s / find_s;  // target: at most 2
  state.counters["walk_per_find_sizes"] = walk_s / find_sizes_s;
  state.counters["audio_files"] = static_cast<double>(listed);
}
BENCHMARK(BM_WalkAgainstFind)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Notes when each announced path arrived.
class ArrivalClock final : public EventEmitter {
 public:
  void emit(std::string_view event, const Json& payload) override {
    if (event != "folder-sync://file") return;
    std::lock_guard lock(mutex_);
    arrived_[payload["path"].get<std::string>()] = Clock::now();
    changed_.notify_all();
  }
  Clock::time_point wait_for(const std::string& path) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_.contains(path); });
    return arrived_[path];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> arrived_;
};

// Adding a library as a synced folder, with its files offered for import or skipped, from a fresh
// record each time. Per file, the cost must not grow with the library.
void BM_FirstWalk(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const bool import_existing = state.range(1) != 0;
  const int albums = files / 100;
  const auto root = make_library("first-" + std::to_string(files), albums / 10, 10, 100);
  const auto data = scratch("first-data-" + std::to_string(files) + (import_existing ? "-import" : "-skip"));
  // The worker of a started folder sync runs until the process ends, and so does its state.
  static auto* folders = new FolderSyncState;
  static auto* events = new ArrivalClock;
  AppHandle app;
  app.events = events;
  app.paths = {data, data};
  const std::string find_all = "find '" + root.string() + "' > /dev/null";
  if (std::system(find_all.c_str()) != 0) state.SkipWithError("find failed");  // warms the caches
  std::vector<double> per_file;
  for (auto _ : state) {
    folder_sync_stop(*folders);
    std::filesystem::remove_all(data / "folder-sync");
    if (!folder_sync_start(app, *folders, "ab")) {
      state.SkipWithError("folder sync did not start");
      return;
    }
    const auto t = Clock::now();
    if (!folder_sync_add(app, *folders, "ab", root.string(), import_existing)) {
      state.SkipWithError("the folder was not added");
      return;
    }
    const double s = seconds_since(t);
    state.SetIterationTime(s);
    per_file.push_back(1e6 * s / files);
  }
  folder_sync_stop(*folders);
  std::sort(per_file.begin(), per_file.end());
  state.counters["files"] = files;
  state.counters["us_per_file_median"] = per_file[per_file.size() / 2];
  state.counters["us_per_file_min"] = per_file.front();
  state.counters["us_per_file_max"] = per_file.back();
}
BENCHMARK(BM_FirstWalk)
    ->ArgsProduct({{10'000, 100'000}, {1, 0}})
    ->ArgNames({"files", "import"})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LastWriteToAnnouncement(benchmark::State& state) {
  // The worker runs until the process ends, and so does what it emits to.
  static auto* events = new ArrivalClock;
  static auto* folders = new FolderSyncState;
  static const auto root = make_library("latency", 10, 10, 100);  // 100 folders, 10,000 files
  static const auto data = scratch("latency-data");
  AppHandle app;
  app.events = events;
  app.paths = {data, data};
  if (!folder_sync_start(app, *folders, "ab") || !folder_sync_add(app, *folders, "ab", root.string(), false)) {
    state.SkipWithError("folder sync did not start");
    return;
  }
  double longest = 0, shortest = 1e9;
  int n = 0;
  for (auto _ : state) {
    const auto path = root / "Artist 3" / "Album 7" / ("new " + std::to_string(n++) + ".mp3");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string piece(64 * 1024, 'a');
    for (int i = 0; i < 16; ++i) {
      if (::write(fd, piece.data(), piece.size()) < 0) std::abort();
    }
    const auto last_write = Clock::now();
    ::close(fd);
    const double waited = std::chrono::duration<double>(events->wait_for(path.string()) - last_write).count();
    longest = std::max(longest, waited);
    shortest = std::min(shortest, waited);
    state.SetIterationTime(waited);
    // As the pages do after each upload; files in flight count toward the question threshold.
    folder_sync_done(app, *folders, "ab", path.string(), 16 * piece.size(), "track-" + std::to_string(n));
    // Start the next file at another point of the worker's second.
    std::this_thread::sleep_for(std::chrono::milliseconds(170 * n % 1000));
  }
  state.counters["shortest_cycles"] = shortest;  // one cycle is one second
  state.counters["longest_cycles"] = longest;    // target: at most 3
  folder_sync_stop(*folders);
}
BENCHMARK(BM_LastWriteToAnnouncement)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
