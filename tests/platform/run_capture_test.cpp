/*
 * Runs small shell scripts through the output capture, then checks the device report built on
 * os-release files and a model program. The parser is tested on plain texts first; the report is
 * then given chosen files and a program that does not exist, so its exact JSON can be compared.
 * The last checks ask the real machine.
 */
#include "platform/run_capture.hpp"
#include "commands/debug.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmor {
namespace {

TEST(RunCapture, TrimsDecodesAndTreatsBlankAsNone) {
  struct Case {
    std::string script;
    std::optional<std::string> expected;
  };
  // Octal 377 is not valid UTF-8, so U+FFFD (EF BF BD) takes its place; the literal is split there
  // because "b" would be read as another hex digit. The last case is wrapped in a no-break space
  // (302 240) and an em space (342 200 203), which are trimmed like ASCII blanks.
  const Case cases[] = {
      {"printf '\\n14.2.1\\n'", "14.2.1"},
      {"printf '  \\n\\t '", std::nullopt},
      {"printf 'bad\\377byte'", "bad\xEF\xBF\xBD" "byte"},
      {"printf 'out'; printf 'noise' >&2; exit 3", "out"},  // status and error output are ignored
      {"printf '\\302\\240model X\\342\\200\\203'", "model X"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_capture("sh", {"-c", c.script}), c.expected) << c.script;
  EXPECT_EQ(run_capture("velmor-no-such-tool", {}), std::nullopt);
}

// 300000 bytes exceed the usual 64 KiB of a Linux pipe. A reader that ignored the error pipe would
// leave the child blocked on its second write, and both would wait forever.
TEST(RunCapture, DrainsLargeOutputOnBothPipes) {
  auto out = run_capture("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 300000u);
}

TEST(DeviceInfo, ReadsOsReleaseAsText) {
  struct Case {
    std::string text;
    std::string name, version;
  };
  // VERSION wins over VERSION_ID wherever it stands: the first case has both and gives "12
  // (bookworm)", not "12".
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n",
       "Debian GNU/Linux", "12 (bookworm)"},
      {"NAME=Fedora\nVERSION_ID=40\n", "Fedora", "40"},                        // bare values; no VERSION
      {"# comment\n\n  NAME='Arch Linux'  \nBUILD_ID=rolling\n", "Arch Linux", ""},
      {"NAME=\"Say \\\"hi\\\"\"\nVERSION=\"$(reboot)\"\n", "Say \"hi\"", "$(reboot)"},  // text, never run
      {"NAME\nVERSION_ID=1", "", "1"},                                        // a line without "=" is skipped
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto got = parse_os_release(c.text);
    EXPECT_EQ(got.name, c.name) << c.text;
    EXPECT_EQ(got.version, c.version) << c.text;
  }
}

TEST(DeviceInfo, MembersInOrderAndEmptyForWhatCannotBeRead) {
  auto dir = std::filesystem::temp_directory_path() / ("velmor-os-release-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The unnamed stream closes at the end of this statement, so the text is on disk before it is
    // read.
    std::ofstream(dir / "os-release") << "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n";
  }
  // The missing file comes first, so the name and version prove that the next path is tried.
  DeviceInfoTools tools{.os = "Linux", .arch = "x86_64",
                        .os_release_files = {(dir / "missing").string(), (dir / "os-release").string()},
                        .model_program = "velmor-no-such-tool", .model_args = {}};
  EXPECT_EQ(device_info_with(tools).dump(),
            R"j({"os":"Debian GNU/Linux","os_version":"12 (bookworm)","model":"","arch":"x86_64"})j");
  // With no file readable, the name falls back to tools.os and the version stays empty.
  tools.os_release_files = {(dir / "missing").string()};
  EXPECT_EQ(device_info_with(tools).dump(), R"({"os":"Linux","os_version":"","model":"","arch":"x86_64"})");
  std::filesystem::remove_all(dir);

  Json real = std::get<Json>(*device_info());
  EXPECT_TRUE(real["os"].is_string());
  EXPECT_FALSE(real["os"].get<std::string>().empty());
  EXPECT_TRUE(real["os_version"].is_string());
  EXPECT_TRUE(real["model"].is_string());
}

}  // namespace
}  // namespace velmor
