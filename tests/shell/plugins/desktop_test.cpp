/*
 * Checks the desktop plugin's settings, its autostart entry and its choice between hiding and
 * closing the window. Commands go through the plugin's handle function with a responder that keeps
 * the answer, and the effects are then read from files or from a second plugin. Each new plugin
 * over the same folder stands for a new run of the program, so whatever it reports must have come
 * from disk.
 */
#include "shell/plugins/desktop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/files.hpp"
#include "platform/autostart.hpp"
#include "shell/fake_shell.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using shell_test::FakeShell;
using shell_test::KeptAnswer;

TEST(DesktopPlugin, ClosingHidesOnlyWhileSomethingGoesOnAndTheSettingAllowsIt) {
  struct Case {
    CloseContext context;
    // Hiding needs the setting and at least one activity: with keep_playing on, playing or
    // background work alone is enough, while with it off even both together do not hide.
    bool hides;
  } cases[] = {
      {{.keep_playing = true, .playing = true, .background_work = false}, true},
      {{.keep_playing = true, .playing = false, .background_work = true}, true},
      {{.keep_playing = true, .playing = false, .background_work = false}, false},
      {{.keep_playing = false, .playing = true, .background_work = true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hides_on_close(c.context), c.hides)
        << c.context.keep_playing << c.context.playing << c.context.background_work;
  }
}

// A plugin over a data and configuration folder of the test's own, with no session bus.
class DesktopSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("velmor-desktop-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    // The autostart entry is named after the identifier with ".desktop" added, hence the doubled
    // ending in the path checked later.
    shell_.app_context.config.identifier = "app.velmor.desktop";
    shell_.app_context.config.product_name = "Velmor";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<DesktopPlugin> plugin() {
    // The blank and the dollar sign in the executable's path are there to exercise the quoting of
    // the Exec line.
    auto made = std::make_unique<DesktopPlugin>(DesktopOptions{
        .settings_file = dir_ / "data" / "desktop.json", .executable = "/opt/My Music/velmor$1", .icon_name = ""});
    EXPECT_TRUE(made->init(shell_));
    return made;
  }

  CommandResult call(DesktopPlugin& plugin, std::string_view command, Json args = Json::object()) {
    // The answer may come from another thread, so the responder is shared and this call blocks
    // until it arrives; if none does within the wait's limit, the result is the error "no answer".
    auto answer = std::make_shared<KeptAnswer>();
    plugin.handle(shell_, command, Call{.payload = std::move(args), .responder = answer});
    return answer->wait();
  }

  static Json json(const CommandResult& result) {
    // A failure or an answer of another kind becomes a null value, so a comparison fails instead
    // of reading a result that is not there.
    const Json* value = result ? std::get_if<Json>(&*result) : nullptr;
    return value ? *value : Json();
  }

  fs::path dir_;
  FakeShell shell_;
};

TEST_F(DesktopSettingsTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  auto desktop = plugin();
  EXPECT_EQ(json(call(*desktop, "settings")), (Json{{"keepPlaying", true}, {"startAtLogin", false}}));

  auto on = call(*desktop, "set_settings", {{"startAtLogin", true}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(json(on), (Json{{"keepPlaying", true}, {"startAtLogin", true}}));
  fs::path entry = dir_ / "config" / "autostart" / "app.velmor.desktop.desktop";
  // The dollar sign ends up behind two backslashes: quoting in Exec puts one before it, and the
  // entry format's own string escaping doubles that one.
  auto text = read_file(entry);
  ASSERT_TRUE(text);
  // The path quoted, its reserved characters escaped, and the hidden start asked for.
  EXPECT_NE(text->find("\nExec=\"/opt/My Music/velmor\\\\$1\" --hidden\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);

  // A new run reads the switch from the entry itself.
  EXPECT_EQ(json(call(*plugin(), "settings"))["startAtLogin"], true);

  // Switching off deletes the entry, and since a new run takes the switch from it, the file's
  // absence is the stored "off".
  ASSERT_TRUE(call(*desktop, "set_settings", {{"startAtLogin", false}}));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(json(call(*plugin(), "settings"))["startAtLogin"], false);
}

TEST_F(DesktopSettingsTest, KeepPlayingIsKeptAcrossRunsAndBadInputChangesNothing) {
  auto desktop = plugin();
  ASSERT_TRUE(call(*desktop, "set_settings", {{"keepPlaying", false}}));
  EXPECT_EQ(json(call(*plugin(), "settings"))["keepPlaying"], false);

  // Values must be real booleans: the number 1 is not taken as true.
  for (Json bad : {Json{{"keepPlaying", "no"}}, Json{{"startAtLogin", 1}}}) {
    auto refused = call(*desktop, "set_settings", bad);
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_NE(refused.error().find("is invalid"), std::string::npos) << refused.error();
  }
  EXPECT_FALSE(call(*desktop, "playing", {{"playing", "yes"}}));
  // The earlier change to keepPlaying is still in force, so a refused command leaves the stored
  // values as they were and does not reset them.
  EXPECT_EQ(json(call(*desktop, "settings")), (Json{{"keepPlaying", false}, {"startAtLogin", false}}));
  EXPECT_FALSE(fs::exists(dir_ / "config" / "autostart"));

  // A damaged file gives the defaults.
  ASSERT_TRUE(write_file_atomically(dir_ / "data" / "desktop.json", "{not json"));
  EXPECT_EQ(json(call(*plugin(), "settings"))["keepPlaying"], true);
}

TEST_F(DesktopSettingsTest, ClosingHidesWhilePlayingUntilTheSettingIsOff) {
  auto desktop = plugin();
  EXPECT_FALSE(desktop->close_requested());
  ASSERT_TRUE(call(*desktop, "playing", {{"playing", true}}));
  EXPECT_TRUE(desktop->close_requested());
  // Playback is still reported as running here, so the setting alone changes the answer, and
  // without a restart.
  ASSERT_TRUE(call(*desktop, "set_settings", {{"keepPlaying", false}}));
  EXPECT_FALSE(desktop->close_requested());
}

}  // namespace
}  // namespace velmor
