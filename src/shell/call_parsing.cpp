/*
 * Checks and decodes a page call in separate steps: who sent it, which command it names, how its
 * body is read, and which payload or plugin command results. The functions share no state, and
 * those that can fail return the text to answer with. read_call_body pulls bytes through a
 * callback; call_payload takes over a finished body and parses it as JSON unless the content type
 * says it is raw.
 */
#include "shell/call_parsing.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/encoding.hpp"

namespace velmor {

CallAdmission admit_call(const CallSender& sender, std::string_view asset_origin) {
  // Only our own documents in the main window may call: not a data:, blob: or about: document,
  // not another origin, not another window.
  bool own = sender.window_label == "main" && sender.own_document &&
             (!sender.origin || *sender.origin == asset_origin);
  if (!own) return CallAdmission::refuse;
  // Tested after the refusal, so an OPTIONS request from a foreign document is refused rather than
  // given the preflight answer.
  if (sender.method == "OPTIONS") return CallAdmission::preflight;
  return CallAdmission::proceed;
}

std::expected<std::string, std::string> command_name_of(std::string_view path) {
  std::string_view segment = path;
  if (segment.starts_with('/')) segment.remove_prefix(1);
  auto name = percent_decode(segment);
  // The slash test reads the segment before decoding: "/a/b" is malformed, while an escaped %2F
  // becomes part of the name.
  if (!name || name->empty() || segment.find('/') != std::string_view::npos)
    return std::unexpected("Malformed command name");
  return *name;
}

std::expected<std::variant<Json, Bytes>, std::string> call_payload(std::string_view name, const std::string* content_type,
                                                                   Bytes body) {
  // Comparing only the start accepts a type followed by parameters. This test also precedes the
  // empty-body rule, so an empty upload stays raw bytes.
  if (content_type && content_type->starts_with("application/octet-stream")) return body;
  if (body.empty()) return Json::object();
  // The final false makes the parser return a discarded value instead of throwing on bad input.
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("The arguments of " + std::string(name) + " are not valid JSON");
  return parsed;
}

std::expected<Bytes, std::string> read_call_body(const BodyReader& read, std::string_view name,
                                                 const std::string* content_length) {
  constexpr std::size_t kStep = 1u << 20;
  auto too_large = [&] { return std::unexpected("The request to " + std::string(name) + " is too large"); };
  auto unreadable = [&] { return std::unexpected("The request to " + std::string(name) + " could not be read"); };
  // A body of the declared length fills its buffer exactly: growing it past a full buffer would
  // copy the whole body into fresh memory once more, which costs as much as reading it.
  std::size_t room = kStep;
  if (content_length) {
    std::uint64_t declared = 0;
    auto [end, error] = std::from_chars(content_length->data(), content_length->data() + content_length->size(), declared);
    // A declared 40000000 exceeds the limit of 33554432 and is refused before any read, as is a
    // number too big for 64 bits. Text that is no number leaves the 1 MiB starting size.
    if (error == std::errc::result_out_of_range || (error == std::errc() && declared > kMaxCallBody)) return too_large();
    if (error == std::errc()) room = static_cast<std::size_t>(declared);
  }
  Bytes body(room);
  std::size_t filled = 0;
  for (;;) {
    // Reading into a full buffer would pass an empty span, whose count of 0 would look like the
    // end. With 10 bytes declared and received, the probe gets 0 and the body returns without
    // growing; if 5 more arrive, the buffer grows to 1048586, they land at offset 10 and filled
    // becomes 15.
    if (filled == body.size()) {
      // Full: a small read tells the end from a body longer than declared.
      std::array<std::uint8_t, 4096> probe;
      std::ptrdiff_t n = read(probe);
      if (n < 0) return unreadable();
      if (n == 0) return body;
      if (filled + static_cast<std::size_t>(n) > kMaxCallBody) return too_large();
      body.resize(filled + std::max(kStep, static_cast<std::size_t>(n)));
      std::copy_n(probe.begin(), n, body.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += static_cast<std::size_t>(n);
      continue;
    }
    std::ptrdiff_t n = read(std::span(body).subspan(filled));
    if (n < 0) return unreadable();
    if (n == 0) {
      // The body ended before the buffer was full, so the unused tail is cut off; a body shorter
      // than declared is accepted.
      body.resize(filled);
      return body;
    }
    filled += static_cast<std::size_t>(n);
    // Growth in whole steps can take the buffer past the limit, so the bytes received are checked,
    // not the buffer size.
    if (filled > kMaxCallBody) return too_large();
  }
}

std::expected<PluginCommand, std::string> plugin_command_of(const Permissions& permissions, std::string_view window_label,
                                                            std::string_view name,
                                                            const std::function<bool(std::string_view)>& has_plugin) {
  if (!permissions.allows(window_label, name)) return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
  // "plugin:dialog|open" leaves "dialog|open", split at the bar below. A name without the prefix
  // leaves nothing, has no bar, and ends as not found.
  std::string_view rest = name.substr(name.starts_with("plugin:") ? 7 : name.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || !has_plugin(rest.substr(0, bar)))
    return std::unexpected("Command " + std::string(name) + " not found");
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

}  // namespace velmor
