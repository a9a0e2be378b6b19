// A command call as the pages send it: the name in the path, the JSON arguments in the body, and
// every command's argument record decoded from them. Decoding answers a value or an error text,
// never throws, and a record that decodes decodes the same way again.
#include "commands/downloads.hpp"
#include "commands/playback.hpp"
#include "commands/sharing.hpp"
#include "commands/upload.hpp"
#include "bridge/decode.hpp"
#include "fuzz_support.hpp"
#include "playback/encryption_info.hpp"
#include "shell/call_parsing.hpp"

using namespace velmor;

namespace {
template <class T>
void decode_twice(const Json& args) {
  auto first = decode_value<T>(args);
  auto second = decode_value<T>(args);
  fuzz::require(first.has_value() == second.has_value(), "decoding is deterministic");
  if (!first) fuzz::require(!first.error().empty() && first.error() == second.error(), "an error says why");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  // The first line is the call's path, the rest its body.
  auto nl = text.find('\n');
  auto path = text.substr(0, nl);
  if (auto name = command_name_of(path)) fuzz::require(!name->empty(), "a name");
  Bytes body;
  if (nl != std::string_view::npos) body.assign(data + nl + 1, data + size);
  auto payload = call_payload("x", nullptr, std::move(body));
  if (!payload || !std::holds_alternative<Json>(*payload)) return 0;
  const Json& args = std::get<Json>(*payload);
  decode_twice<DownloadArgs>(args);
  decode_twice<OpenArgs>(args);
  decode_twice<SourceArg>(args);
  decode_twice<std::vector<GrantItem>>(args);
  decode_twice<WebCopyArgs>(args);
  decode_twice<FinishArgs>(args);
  decode_twice<EncryptionInfo>(args);
  decode_twice<std::optional<std::vector<std::uint64_t>>>(args);
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      decode_twice<std::string>(value);
      decode_twice<std::uint64_t>(value);
      decode_twice<EncryptionInfo>(value);
    }
  }
  return 0;
}
