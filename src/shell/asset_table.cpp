/*
 * Maps request paths to compressed entries of a sorted table and returns the unpacked bytes with
 * their content type and script hashes. serve cleans the path, tries its candidate keys through
 * find, falls back to the root document, and has decompress unpack the one entry chosen. The table
 * keeps only a span and a pointer, so the entries and the blob must outlive it.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "common/encoding.hpp"

namespace velmor {

StaticAssetTable::StaticAssetTable(std::span<const AssetEntry> entries, const unsigned char* blob)
    : entries_(entries), blob_(blob) {}

const AssetEntry* StaticAssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // The search stops at the first entry not below the path, which may be a later, different one,
  // so equality still has to be checked.
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> StaticAssetTable::decompress(const AssetEntry& entry) const {
  std::vector<std::uint8_t> out(entry.raw_size);
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(entry.size, blob_ + entry.offset, &out_size, out.data());
  // A stream that decodes cleanly but yields fewer bytes than raw_size counts as damaged too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.raw_size) return std::nullopt;
  return out;
}

std::optional<ServedAsset> StaticAssetTable::serve(std::string_view request_path) const {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding follows the cut at "?" and "#", so an escaped %3F stays part of the name. A path that
  // fails to decode becomes empty and gets the root document.
  auto decoded = percent_decode(path);
  std::string rel = decoded ? *decoded : std::string();
  if (rel.starts_with('/')) rel.erase(0, 1);

  const AssetEntry* hit = nullptr;
  if (!rel.empty()) {
    // For "/home/" the keys tried are "/home", "/home.html" and "/home/index.html", in that order.
    for (const std::string& candidate : {"/" + rel, "/" + rel + ".html", "/" + rel + "/index.html"}) {
      if ((hit = find(candidate))) break;
    }
  }
  if (!hit) hit = find("/index.html");
  if (!hit) return std::nullopt;
  auto bytes = decompress(*hit);
  if (!bytes) return std::nullopt;
  return ServedAsset{hit->path, content_type_for(hit->path), std::move(*bytes), hit->script_hashes};
}

std::string content_type_for(std::string_view path) {
  // The last dot of the whole path counts: "/a.b/c" gives "b/c", which matches nothing and ends as
  // the generic type.
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  struct Pair {
    std::string_view ext, type;
  };
  static constexpr Pair kTypes[] = {
      {"html", "text/html"},          {"txt", "text/plain"},       {"js", "text/javascript"},
      {"mjs", "text/javascript"},     {"css", "text/css"},         {"json", "application/json"},
      {"map", "application/json"},    {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},            {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},         {"gif", "image/gif"},        {"webp", "image/webp"},
      {"svg", "image/svg+xml"},       {"ico", "image/x-icon"},     {"wasm", "application/wasm"},
  };
  for (const auto& p : kTypes) {
    if (p.ext == ext) return std::string(p.type);
  }
  return "application/octet-stream";
}

}  // namespace velmor
