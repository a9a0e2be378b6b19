#include "commands/debug.hpp"

#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/run_capture.hpp"

namespace velmor {

CommandResult debug_log(const std::string&) {
  // The pages' log lines are accepted and dropped: nothing the pages say is kept on disk.
  return ok_null();
}

CommandResult debug_selftest_stream() { return ok_null(); }

namespace {

// A value as os-release writes it: bare, or in double or single quotes, where a backslash keeps
// the next character.
std::string unquote(std::string_view value) {
  value = trim_blanks(value);
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
    return std::string(value);
  }
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
  std::string name, version, version_id;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    if (key == "NAME") name = unquote(line.substr(eq + 1));
    else if (key == "VERSION") version = unquote(line.substr(eq + 1));
    else if (key == "VERSION_ID") version_id = unquote(line.substr(eq + 1));
  }
  return {trim_unicode_space(utf8_lossy(name)), trim_unicode_space(utf8_lossy(version.empty() ? version_id : version))};
}

const DeviceInfoTools& this_platform_tools() {
  // The os-release file names the distribution and its version; the DMI product name is the
  // machine's model, as the firmware reports it.
  static const DeviceInfoTools tools{
      .os = "Linux",
      .arch = "x86_64",
      .os_release_files = {"/etc/os-release", "/usr/lib/os-release"},
      .model_program = "cat",
      .model_args = {"/sys/devices/virtual/dmi/id/product_name"},
  };
  return tools;
}

Json device_info_with(const DeviceInfoTools& tools) {
  OsRelease release;
  for (const auto& file : tools.os_release_files) {
    if (auto text = read_file(file)) {
      release = parse_os_release(*text);
      break;
    }
  }
  Json info = Json::object();
  info["os"] = release.name.empty() ? tools.os : release.name;
  info["os_version"] = release.version;
  info["model"] = run_capture(tools.model_program, tools.model_args).value_or("");
  info["arch"] = tools.arch;
  return info;
}

CommandResult device_info() { return ok_json(device_info_with(this_platform_tools())); }

}  // namespace velmor
