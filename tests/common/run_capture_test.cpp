/*
 * Runs small shell scripts through run_capture to check how output becomes text, then checks the
 * JSON that device information is built into. Scripts take the place of real tools, so the
 * expected values are fixed.
 */
#include "platform/run_capture.hpp"
#include "commands/debug.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(RunCapture, TrimsDecodesAndTreatsBlankAsNone) {
  struct Case {
    std::string script;
    std::optional<std::string> expected;
  };
  // The doubled backslashes leave the escapes for the shell's printf to expand. The last case puts
  // a no-break space and an em space around the text, so trimming must go beyond ASCII.
  const Case cases[] = {
      {"printf '\\n14.2.1\\n'", "14.2.1"},
      {"printf '  \\n\\t '", std::nullopt},
      {"printf 'bad\\377byte'", "bad\xEF\xBF\xBD" "byte"},
      {"printf 'out'; printf 'noise' >&2; exit 3", "out"},  // status and error output are ignored
      {"printf '\\302\\240model X\\342\\200\\203'", "model X"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_capture("sh", {"-c", c.script}), c.expected) << c.script;
  // A program that cannot be started gives the same result as blank output.
  EXPECT_EQ(run_capture("velmor-no-such-tool", {}), std::nullopt);
}

TEST(RunCapture, DrainsLargeOutputOnBothPipes) {
  // Each stream carries more than a Linux pipe holds by default (64 KiB). If error output were
  // left unread, the child would block on it and standard output would not reach its end.
  auto out = run_capture("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 300000u);
}

TEST(DeviceInfo, MembersInOrderAndEmptyForToolsThatFail) {
  DeviceInfoTools tools{.os = "Linux", .arch = "x86_64", .version_program = "sh",
                        .version_args = {"-c", "printf ' 12\\n'"}, .model_program = "velmor-no-such-tool",
                        .model_args = {}};
  Json info = device_info_with(tools);
  // Comparing the dumped text checks the order of the members as well as their values.
  EXPECT_EQ(info.dump(), R"({"os":"Linux","os_version":"12","model":"","arch":"x86_64"})");
  // The real version and model depend on the machine, so only their type is checked.
  Json real = std::get<Json>(*device_info());
  EXPECT_EQ(real["os"], "Linux");
  EXPECT_TRUE(real["os_version"].is_string());
  EXPECT_TRUE(real["model"].is_string());
}

}  // namespace
}  // namespace velmor
