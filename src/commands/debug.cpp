#include "commands/debug.hpp"

#include "platform/run_capture.hpp"

namespace velmor {

CommandResult debug_log(const std::string&) {
  // The pages' log lines are accepted and dropped: nothing the pages say is kept on disk.
  return ok_null();
}

CommandResult debug_selftest_stream() { return ok_null(); }

const DeviceInfoTools& this_platform_tools() {
  // The os-release file holds the distribution's version; the DMI product name is the machine's
  // model, as the firmware reports it.
  static const DeviceInfoTools tools{
      .os = "Linux",
      .arch = "x86_64",
      .version_program = "sh",
      .version_args = {"-c", ". /etc/os-release && printf '%s' \"${VERSION_ID:-$VERSION}\""},
      .model_program = "cat",
      .model_args = {"/sys/devices/virtual/dmi/id/product_name"},
  };
  return tools;
}

Json device_info_with(const DeviceInfoTools& tools) {
  Json info = Json::object();
  info["os"] = tools.os;
  info["os_version"] = run_capture(tools.version_program, tools.version_args).value_or("");
  info["model"] = run_capture(tools.model_program, tools.model_args).value_or("");
  info["arch"] = tools.arch;
  return info;
}

CommandResult device_info() { return ok_json(device_info_with(this_platform_tools())); }

}  // namespace velmor
