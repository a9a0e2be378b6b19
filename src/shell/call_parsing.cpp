#include "shell/call_parsing.hpp"

#include "shell/asset_table.hpp"

namespace velmor {

CallAdmission admit_call(const CallSender& sender, std::string_view asset_origin) {
  // Only our own documents in the main window may call: not a data:, blob: or about: document,
  // not another origin, not another window.
  bool own = sender.window_label == "main" && sender.own_document &&
             (!sender.origin || *sender.origin == asset_origin);
  if (!own) return CallAdmission::refuse;
  if (sender.method == "OPTIONS") return CallAdmission::preflight;
  return CallAdmission::proceed;
}

std::expected<std::string, std::string> command_name_of(std::string_view path) {
  std::string_view segment = path;
  if (segment.starts_with('/')) segment.remove_prefix(1);
  auto name = percent_decode(segment);
  if (!name || name->empty() || segment.find('/') != std::string_view::npos)
    return std::unexpected("Malformed command name");
  return *name;
}

std::expected<std::variant<Json, Bytes>, std::string> call_payload(std::string_view name, const std::string* content_type,
                                                                   Bytes body) {
  if (content_type && content_type->starts_with("application/octet-stream")) return body;
  if (body.empty()) return Json::object();
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("The arguments of " + std::string(name) + " are not valid JSON");
  return parsed;
}

}  // namespace velmor
