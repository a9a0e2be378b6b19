// The release manifest as the update host serves it: what parses is written back as a manifest of
// the same fields and reads as the same release, and the version order is a total order on the
// versions it names (reflexive, antisymmetric).
#include "fuzz_support.hpp"
#include "shell/plugins/updater.hpp"

using namespace velmor;

namespace {

void check_order(std::string_view a, std::string_view b) {
  auto ab = compare_versions(a, b), ba = compare_versions(b, a);
  fuzz::require(ab.has_value() == ba.has_value(), "both orders compare or neither");
  if (!ab) return;
  fuzz::require(*ab == -*ba, "antisymmetric");
  fuzz::require(compare_versions(a, a) == 0, "reflexive");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  // Short inputs double as two version texts, so the order is fuzzed on its own too.
  if (size < 64) {
    auto cut = text.find('\n');
    if (cut != std::string_view::npos) check_order(text.substr(0, cut), text.substr(cut + 1));
  }
  auto manifest = parse_release_manifest(text);
  if (!manifest) {
    fuzz::require(!manifest.error().empty(), "a refusal says why");
    return 0;
  }
  fuzz::require(compare_versions(manifest->version, manifest->version) == 0, "its version is a version");
  check_order(manifest->version, "0.1.8");
  fuzz::require(manifest->raw == Json::parse(text, nullptr, false), "keeps the manifest as served");

  Json again{{"version", manifest->version},
             {"notes", manifest->notes},
             {"pub_date", manifest->pub_date},
             {"platforms", {{"linux-x86_64", {{"url", manifest->url}, {"signature", manifest->signature}}}}}};
  auto reread = parse_release_manifest(again.dump());
  fuzz::require(reread.has_value(), "its own fields parse");
  fuzz::require(reread->version == manifest->version && reread->notes == manifest->notes &&
                    reread->pub_date == manifest->pub_date && reread->url == manifest->url &&
                    reread->signature == manifest->signature,
                "round trip");
  return 0;
}
