// The pages carried in the executable: URL path to brotli-compressed bytes, and for each document
// the hashes of its own inline scripts, which its content security policy allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/home/index.txt", "/_next/static/..."
  std::size_t offset;     // into the blob
  std::size_t size;       // compressed
  std::size_t raw_size;
  // "'sha256-<base64>'" for each inline script of an HTML document, the form of a policy's source.
  std::span<const std::string_view> script_hashes = {};
};

struct ServedAsset {
  std::string_view path;  // the file that answered
  std::string content_type;
  std::vector<std::uint8_t> bytes;
  std::span<const std::string_view> script_hashes;
};

class StaticAssetTable {
 public:
  // `entries` must be sorted by path.
  StaticAssetTable(std::span<const AssetEntry> entries, const unsigned char* blob);

  const AssetEntry* find(std::string_view path) const;

  // Answers a request of the asset scheme: the path without query or fragment, one trailing "/"
  // dropped, percent escapes decoded; then the path itself, with ".html", with "/index.html", and
  // finally the root document. None only when even the root document is missing or damaged.
  std::optional<ServedAsset> serve(std::string_view request_path) const;

  std::optional<std::vector<std::uint8_t>> decompress(const AssetEntry& entry) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_;
};

// The content type implied by a file name.
std::string content_type_for(std::string_view path);

// The table compiled into this executable (generated at build time).
const StaticAssetTable& built_in_pages();

}  // namespace velmor
