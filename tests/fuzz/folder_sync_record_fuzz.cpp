// A user's folder-sync record file: a record that parses is written back to text that parses to
// the same record.
#include "folder_sync/config.hpp"
#include "fuzz_support.hpp"

using namespace velmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = parse_config(fuzz::as_text(data, size));
  if (!config) return 0;
  auto text = serialize_config(*config);
  auto again = parse_config(text);
  fuzz::require(again && *again == *config, "round trip");
  fuzz::require(serialize_config(*again) == text, "one text per record");
  return 0;
}
