// The offline folder's "manifest.json" as found on disk: the list it reads is rewritten and read
// back as the same list. (Names that are not plain file names are kept; their users skip them.)
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz_support.hpp"
#include "transfer/offline.hpp"

using namespace velmor;

namespace {
Json as_json(const std::vector<OfflineEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(e.to_json());
  return list;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("velmor-fuzz-manifest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  {
    std::ofstream out(dir / "manifest.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto entries = read_manifest(dir);
  if (entries.empty()) return 0;
  fuzz::require(write_manifest(dir, entries).has_value(), "rewrites");
  fuzz::require(as_json(read_manifest(dir)) == as_json(entries), "round trip");
  return 0;
}
