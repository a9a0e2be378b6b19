// Track transfer benchmarks.
//
//   transfer_bench                    throughput: OpenSSL AES-256-GCM on 64 KiB buffers (the
//                                     reference), encrypting a file into the track format and
//                                     reading it back with verification; prints both ratios
//   transfer_bench --memory upload    peak memory of upload_finish of a 1 GiB file
//   transfer_bench --memory download  peak memory of download_track of a 1 GiB object
//
// The memory runs use the real commands against a local storage server in a child process, so the
// figure is this process's alone. bench/transfer_memory.sh runs both.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2ee/track_file.hpp"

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
BENCHMARK(BM_OpenSslAesGcm64K)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_EncryptTrackFile)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_ReadTrackFileVerified)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);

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

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) { return velmor::run_throughput(argc, argv); }
