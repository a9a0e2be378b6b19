// How a page call arrives, read without GTK: who may call, the command name in the address, and
// the payload in the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/call.hpp"
#include "shell/permissions.hpp"

namespace velmor {

// Page call bodies are JSON arguments or one upload slice (4 MiB); anything far larger is refused
// before it is read into memory.
inline constexpr std::size_t kMaxCallBody = 32u * 1024 * 1024;

enum class CallAdmission {
  refuse,     // 403: not one of our own documents in the window "main"
  preflight,  // 204 with the CORS fields
  proceed,
};

struct CallSender {
  std::string_view method;
  std::string_view window_label;  // empty when the web view is no window of ours
  bool own_document = false;      // the calling view shows a page of our asset origin
  const std::string* origin = nullptr;  // the "Origin" field, when sent
};

CallAdmission admit_call(const CallSender& sender, std::string_view asset_origin);

// The command name of "/<name>": one percent-encoded path segment, so "plugin:dialog|open"
// arrives intact. Fails with "Malformed command name".
std::expected<std::string, std::string> command_name_of(std::string_view path);

// The payload of a call: raw bytes when sent as "application/octet-stream", otherwise the JSON
// arguments (an empty body counts as no arguments).
std::expected<std::variant<Json, Bytes>, std::string> call_payload(std::string_view name, const std::string* content_type,
                                                                   Bytes body);

// Reads up to `out.size()` bytes of a call's body: the count, 0 at its end, or -1 when reading
// failed.
using BodyReader = std::function<std::ptrdiff_t(std::span<std::uint8_t> out)>;

// Reads a whole call body. A body declared or found larger than kMaxCallBody is refused ("The
// request to <name> is too large") without keeping it; a read that fails fails the call rather than
// passing on part of the body.
std::expected<Bytes, std::string> read_call_body(const BodyReader& read, std::string_view name,
                                                 const std::string* content_length);

struct PluginCommand {
  std::string plugin;
  std::string command;
};

// A "plugin:<plugin>|<command>" call from `window_label`: refused unless the window's grant allows
// it, and unknown unless `has_plugin` knows the plugin.
std::expected<PluginCommand, std::string> plugin_command_of(const Permissions& permissions, std::string_view window_label,
                                                            std::string_view name,
                                                            const std::function<bool(std::string_view)>& has_plugin);

}  // namespace velmor
