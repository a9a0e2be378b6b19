// Track transfer benchmarks.
//
//   transfer_bench                    throughput: OpenSSL AES-256-GCM on 64 KiB buffers (the
//                                     reference), encrypting a file into the track format and
//                                     reading it back with verification; prints both ratios
//   transfer_bench --memory upload    peak memory of upload_finish of a 1 GiB file
//   transfer_bench --memory download  peak memory of download_track of a 1 GiB object
//   transfer_bench --roads            CPU time per GiB of an encrypted upload of 1 GiB, by the two
//                                     roads the pages have: a chosen file handed over whole (read
//                                     from the disk as the post goes) and slices of 4 MiB appended;
//                                     beside them AES-256-GCM alone over the same bytes, and the
//                                     chosen file's road's peak resident memory
//
// The memory runs use the real commands against a local storage server in a child process, so the
// figure is this process's alone. bench/transfer_memory.sh runs both.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <chrono>
#include <vector>

#include "commands/downloads.hpp"
#include "commands/upload.hpp"
#include "e2ee/account_key.hpp"
#include "e2ee/primitives.hpp"
#include "e2ee/track_file.hpp"
#include "platform/keyring.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBuffer = 64 * 1024;
constexpr std::uint64_t kFileSize = 256ull << 20;

fs::path bench_dir() {
  static fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "velmor-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

const Uuid kTrack = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");

fs::path plaintext_file() {
  static fs::path path = [] {
    fs::path p = bench_dir() / "plain.part";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + (i >> 11));
    for (std::uint64_t done = 0; done < kFileSize; done += block.size()) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_OpenSslAesGcm64K(benchmark::State& state) {
  std::vector<unsigned char> key(32, 7), iv(12, 1), buffer(kBuffer, 3), tag(16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  int n = 0;
  for (auto _ : state) {
    iv[11]++;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
    EVP_EncryptUpdate(ctx, nullptr, &n, key.data(), 32);  // associated data, as a chunk has
    EVP_EncryptUpdate(ctx, buffer.data(), &n, buffer.data(), static_cast<int>(buffer.size()));
    EVP_EncryptFinal_ex(ctx, buffer.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    benchmark::DoNotOptimize(tag.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuffer));
}

void BM_EncryptTrackFile(benchmark::State& state) {
  fs::path plain = plaintext_file();
  fs::path out = bench_dir() / "bench.velm";
  for (auto _ : state) {
    // A staged upload's encrypted file is always new; truncating the last run's would be timed too.
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
    auto result = encrypt_track_file(plain, out, kTrack);
    if (!result) state.SkipWithError(e2ee_error_message(result.error()).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_ReadTrackFileVerified(benchmark::State& state) {
  fs::path out = bench_dir() / "read.velm";
  auto written = encrypt_track_file(plaintext_file(), out, kTrack);
  if (!written) {
    state.SkipWithError("could not write the file");
    return;
  }
  for (auto _ : state) {
    std::uint64_t seen = 0;
    auto result = read_track_file(out, written->file_key.span(), kTrack, [&](std::span<const std::uint8_t> chunk) {
      seen += chunk.size();
      return true;
    });
    if (!result || seen != kFileSize) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The machine may be shared: each figure is the best of its repetitions, run interleaved so a burst
// of load elsewhere does not favour one of them.
BENCHMARK(BM_OpenSslAesGcm64K)->MinTime(0.5)->Repetitions(10);
BENCHMARK(BM_EncryptTrackFile)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(10);
BENCHMARK(BM_ReadTrackFileVerified)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(10);

// Remembers each benchmark's throughput so the ratios come from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (run.run_type != Run::RT_Iteration || it == run.counters.end()) continue;
      double& best = rates[run.run_name.function_name];
      best = std::max(best, it->second.value);
    }
  }
  std::map<std::string, double> rates;
};

int run_throughput(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double reference = reporter.rates["BM_OpenSslAesGcm64K"];
  std::printf("\nbest of each (256 MiB file, 64 KiB chunks):\n");
  for (const char* name : {"BM_EncryptTrackFile", "BM_ReadTrackFileVerified"}) {
    double rate = reporter.rates[name];
    if (reference > 0 && rate > 0)
      std::printf("%-40s %7.1f MiB/s = %5.1f%% of OpenSSL AES-256-GCM (%.1f MiB/s)\n", name, rate / 1048576,
                  100 * rate / reference, reference / 1048576);
  }
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}


// --- peak memory of the real commands against a local storage server ---

constexpr std::uint64_t kGiB = 1ull << 30;

// VmHWM of this process in KiB.
long peak_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

// Starts the peak count afresh from the current resident size.
void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// A storage server in a child process, so its buffers are not counted here: posts are read as a
// stream and dropped, GET /object answers 1 GiB produced on the fly.
struct StorageChild {
  pid_t pid = -1;
  int port = 0;

  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      httplib::Server server;
      server.Post("/storage/v1/object/tracks/(.*)",
                  [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                    std::uint64_t received = 0;
                    reader([&](const char*, std::size_t n) {
                      received += n;
                      return true;
                    });
                    res.set_content("{\"received\":" + std::to_string(received) + "}", "application/json");
                  });
      server.Get("/object", [](const httplib::Request&, httplib::Response& res) {
        auto block = std::make_shared<std::string>(256 * 1024, 'v');
        res.set_content_provider(kGiB, "application/octet-stream",
                                 [block](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   sink.write(block->data(), std::min<std::uint64_t>(block->size(), kGiB - offset));
                                   return true;
                                 });
      });
      int bound = server.bind_to_any_port("127.0.0.1");
      if (::write(fds[1], &bound, sizeof bound) != sizeof bound) ::_exit(1);
      ::close(fds[1]);
      server.listen_after_bind();
      ::_exit(0);
    }
    ::close(fds[1]);
    bool ok = pid > 0 && ::read(fds[0], &port, sizeof port) == sizeof port && port > 0;
    ::close(fds[0]);
    return ok;
  }
  ~StorageChild() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class NoEvents final : public EventEmitter {
 public:
  void emit(std::string_view, const Json&) override {}
};

// The app's side of a run: its state, a signed-in user's key and a local storage server.
struct BenchApp {
  explicit BenchApp(std::size_t threads) : pool(threads) {}
  // Whatever the run left, on every way out.
  ~BenchApp() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  bool start() {
    if (!save_account_key(keyring, user, AccountKey{random_key(), Uuid::random()})) return false;
    if (!storage.start()) {
      std::fprintf(stderr, "could not start the storage server\n");
      return false;
    }
    base = "http://127.0.0.1:" + std::to_string(storage.port);
    return true;
  }

  const Uuid user = Uuid::random();
  fs::path root = bench_dir();
  StateRegistry states;
  NoEvents events;
  BlockingPool pool;
  MemoryKeyring keyring;
  AppHandle app{.states = &states, .events = &events, .blocking = &pool, .keyring = &keyring,
                .paths = {root / "data", root / "cache"}};
  StorageChild storage;
  std::string base;
};

int run_memory(const std::string& which) {
  BenchApp bench(2);
  if (!bench.start()) return 1;
  const Uuid& user = bench.user;
  const Uuid track = Uuid::random();
  AppHandle& app = bench.app;
  const std::string& base = bench.base;
  auto started = std::chrono::steady_clock::now();
  CommandResult result = fail("no run");
  long before = 0;

  if (which == "upload") {
    UploadState upload;
    auto token = upload_begin(upload, app.paths);
    if (!token) return 1;
    std::string text = std::get<Json>(*token).get<std::string>();
    // The pages' slices: 8 MiB raw bodies, as many as 1 GiB takes.
    Bytes slice(8 << 20);
    for (std::size_t i = 0; i < slice.size(); ++i) slice[i] = static_cast<std::uint8_t>(i * 131);
    for (std::uint64_t done = 0; done < kGiB; done += slice.size()) {
      auto appended = upload_append(upload, Call{.payload = slice, .headers = {{"x-upload-token", text}}});
      if (!appended) return 1;
    }
    Bytes().swap(slice);
    before = peak_kib();
    reset_peak();
    started = std::chrono::steady_clock::now();
    result = upload_finish(app, upload, {.token = text, .user_id = {user, user.text()}, .track_id = {track, track.text()},
                                         .supabase_url = base, .anon_key = "anon", .access_token = "token"});
  } else if (which == "download") {
    before = peak_kib();
    reset_peak();
    DownloadsState downloads;
    result = download_track(app, downloads, {.user_id = user, .track_id = {track, track.text()}, .url = base + "/object",
                                             .file = track.text() + ".velm", .track = nullptr, .grant = nullptr});
  } else {
    std::fprintf(stderr, "--memory takes upload or download\n");
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  long peak = peak_kib();
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", which.c_str(), result.error().c_str());
    return 1;
  }
  std::printf("%s of 1 GiB: %.1f s, peak resident memory %.1f MiB during the command (%.1f MiB before it)\n",
              which == "upload" ? "upload_finish" : "download_track", seconds, peak / 1024.0, before / 1024.0);
  return peak >= 0 && peak < 64 * 1024 ? 0 : 1;
}

// --- CPU per GiB of the two upload roads ---

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A chosen file's form as the engine hands it over: its head, the file read from the disk, the
// close delimiter.
class FileForm final : public BodyStream {
 public:
  FileForm(const fs::path& path, std::string boundary)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        head_("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take.wav\"\r\n"
              "Content-Type: audio/wav\r\n\r\n"),
        tail_("\r\n--" + boundary + "--\r\n") {}
  ~FileForm() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::ptrdiff_t read(std::span<std::uint8_t> out) override {
    if (!file_done_ && at_ < head_.size()) return give(head_, out);
    if (!file_done_) {
      ssize_t n = ::read(fd_, out.data(), out.size());
      if (n < 0) return -1;
      if (n > 0) return n;
      file_done_ = true;
      at_ = 0;
    }
    return give(tail_, out);
  }

 private:
  std::ptrdiff_t give(const std::string& text, std::span<std::uint8_t> out) {
    std::size_t n = std::min(out.size(), text.size() - std::min(at_, text.size()));
    std::memcpy(out.data(), text.data() + at_, n);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int fd_;
  std::string head_, tail_;
  std::size_t at_ = 0;
  bool file_done_ = false;
};

int run_roads() {
  BenchApp bench(4);
  if (!bench.start()) return 1;
  const Uuid& user = bench.user;
  const fs::path& root = bench.root;
  AppHandle& app = bench.app;
  const std::string& base = bench.base;
  const fs::path plain = root / "take.wav";
  {
    std::FILE* f = std::fopen(plain.c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + (i >> 11));
    for (std::uint64_t done = 0; done < kGiB; done += block.size()) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  const std::string boundary = "----WebKitFormBoundaryBench0123";

  // One upload by one road: its CPU seconds and wall seconds, or nothing when it failed; the peak
  // resident memory of the chosen file's road.
  long chosen_peak_kib = 0;
  auto upload = [&](bool chosen) -> std::optional<std::pair<double, double>> {
    reset_peak();
    UploadState state;
    const Uuid track = Uuid::random();
    BeginArgs begin{.size = kGiB, .user_id = {user, user.text()}, .track_id = {track, track.text()},
                    .supabase_url = base, .anon_key = "anon", .access_token = "token"};
    double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    auto token = upload_begin(app, state, begin);
    if (!token) return std::nullopt;
    std::string text = std::get<Json>(*token).get<std::string>();
    if (chosen) {
      Call call{.headers = {{"x-upload-token", text}, {"content-type", "multipart/form-data; boundary=" + boundary}},
                .body_stream = std::make_shared<FileForm>(plain, boundary)};
      if (!upload_append(state, call)) return std::nullopt;
    } else {
      // The page's slices: read from the file as the page reads them, appended one by one.
      int fd = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
      Bytes slice(4 << 20);
      for (;;) {
        ssize_t n = ::read(fd, slice.data(), slice.size());
        if (n <= 0) break;
        Bytes body(slice.begin(), slice.begin() + n);
        if (!upload_append(state, Call{.payload = std::move(body), .headers = {{"x-upload-token", text}}})) return std::nullopt;
      }
      ::close(fd);
    }
    auto finished = upload_finish(app, state, {.token = text, .user_id = {user, user.text()}, .track_id = {track, track.text()},
                                               .supabase_url = base, .anon_key = "anon", .access_token = "token"});
    if (!finished) {
      std::fprintf(stderr, "the upload failed: %s\n", finished.error().c_str());
      return std::nullopt;
    }
    if (chosen) chosen_peak_kib = std::max(chosen_peak_kib, peak_kib());
    return std::pair{cpu_seconds() - cpu0, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
  };
  // AES-256-GCM alone over the same bytes, in 64 KiB chunks as the track format seals them.
  auto encryption = [&] {
    std::vector<unsigned char> key(32, 7), iv(12, 1), in(kBuffer, 3), out(kBuffer + 16), tag(16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
    double cpu0 = cpu_seconds();
    for (std::uint64_t done = 0; done < kGiB; done += kBuffer) {
      int len = 0;
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
      EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
      EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    return cpu_seconds() - cpu0;
  };

  std::vector<double> chosen_cpu, slices_cpu, chosen_wall, slices_wall, gcm_cpu;
  for (int round = 0; round < 3; ++round) {
    // Each road goes first in turn.
    for (bool chosen : {round % 2 == 0, round % 2 != 0}) {
      auto took = upload(chosen);
      if (!took) return 1;
      (chosen ? chosen_cpu : slices_cpu).push_back(took->first);
      (chosen ? chosen_wall : slices_wall).push_back(took->second);
    }
    gcm_cpu.push_back(encryption());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto list = [](const std::vector<double>& v) {
    std::string out = "[";
    char number[32];
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::snprintf(number, sizeof number, "%s%.2f", i ? "," : "", v[i]);
      out += number;
    }
    return out + "]";
  };
  double load[3] = {};
  ::getloadavg(load, 3);
  std::printf("upload roads: {\"chosenFileCpuSecondsPerGiB\":%s,\"slicesCpuSecondsPerGiB\":%s,"
              "\"chosenFileSeconds\":%s,\"slicesSeconds\":%s,\"aesGcmCpuSecondsPerGiB\":%s,"
              "\"chosenFileOverAesGcm\":%.2f,\"slicesOverAesGcm\":%.2f,\"chosenFilePeakResidentMiB\":%.1f,\"load\":%.2f}\n",
              list(chosen_cpu).c_str(), list(slices_cpu).c_str(), list(chosen_wall).c_str(), list(slices_wall).c_str(),
              list(gcm_cpu).c_str(), median(chosen_cpu) / median(gcm_cpu), median(slices_cpu) / median(gcm_cpu), chosen_peak_kib / 1024.0, load[0]);
  return 0;
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--roads") return velmor::run_roads();
  if (argc == 3 && std::string(argv[1]) == "--memory") return velmor::run_memory(argv[2]);
  return velmor::run_throughput(argc, argv);
}
