/*
 * Calls the platform commands by name with JSON text, over a fake desktop, and checks the JSON or
 * the error that comes back. A test sets the fakes, makes a call, then looks at both the answer
 * and what the fakes recorded. This covers argument decoding and registration as well as the
 * functions behind them.
 */
#include "platform/platform_command_wiring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "port/testing/fake_desktop.h"
#include "runtime/task_pool.h"
#include "support/page_call.h"
#include "support/test_main_loop.h"

namespace tv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The OS-facility commands as a page reaches them: through the dispatcher,
// with the page's argument text, over the fake desktop.
class PlatformWiringTest : public ::testing::Test, protected port::testing::FakeDesktop {
 protected:
  // The subsystem is a temporary that is destroyed at the end of the statement, so the registered
  // handlers must own what they use. The FakeDesktop base is built before the members, so ports is
  // ready here.
  PlatformWiringTest() : pool_("platform-task", 2) {
    PlatformSubsystem(ports, loop_.shared_runner()).register_commands(registry_);
  }

  // The answer is JSON text: a string comes back in quotes, and a command with nothing to say
  // gives null.
  Result<std::string> call(const std::string& command, const std::string& args = "{}") {
    return testing::call_as_page(registry_, pool_, loop_.runner(), command, args, "island");
  }
  // Declared first of the three so that it is destroyed last, after the registry and the pool that
  // work with it.
  testing::TestMainLoop loop_;
  TaskPool pool_;
  bridge::CommandRegistry registry_;
};

TEST_F(PlatformWiringTest, AllSixAreWired) {
  for (const char* name : {"take_screenshot_cmd", "get_active_app", "check_microphone_permission",
                           "open_permission_settings_cmd", "get_selected_text_cmd", "paste_text"})
    EXPECT_TRUE(registry_.is_wired(name)) << name;
  // Their bodies belong to the call recordings, which read the recording's
  // own files before they hand a path to the file manager.
  EXPECT_FALSE(registry_.is_wired("reveal_recording"));
  EXPECT_FALSE(registry_.is_wired("reveal_recordings_folder"));
}

TEST_F(PlatformWiringTest, ScreenshotAnswersBase64PngOrTheFailure) {
  ws->monitor_list = {{{0, 0, 8, 6}, true}};
  auto shot = call("take_screenshot_cmd");
  ASSERT_TRUE(shot) << shot.error();
  auto text = nlohmann::json::parse(*shot);
  ASSERT_TRUE(text.is_string());
  // "\x89PNG\r\n\x1a\n" in base64, no data-URL prefix.
  EXPECT_THAT(text.get<std::string>(), StartsWith("iVBORw0KGgo"));

  // The page gets a fixed sentence; the text set here must not show up in the error.
  screen->error = "XGetImage failed";
  auto failed = call("take_screenshot_cmd");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Screenshot failed: the screen couldn't be read");
}

TEST_F(PlatformWiringTest, ActiveAppAndMicrophoneNeverFail) {
  EXPECT_EQ(*call("get_active_app"), R"("Unknown")");
  // The expected name below matches neither string given to this window, so an answer taken from
  // them would fail.
  ws->windows = {{1, "t", "c"}};
  ws->foreground = 1;
  EXPECT_EQ(*call("get_active_app"), R"("platform_test")");

  // The expected numbers are the values of MicConsent: 3 is Granted, 2 is Denied.
  const std::pair<port::MicrophoneState, const char*> cases[] = {
      {port::MicrophoneState::Live, "3"},
      {port::MicrophoneState::Muted, "2"},
      {port::MicrophoneState::NoSoundServer, "3"},  // unknown is not denied
  };
  for (const auto& [state, want] : cases) {
    mic->state = state;
    EXPECT_EQ(*call("check_microphone_permission"), want);
  }
}

TEST_F(PlatformWiringTest, PermissionSettingsOpensOnlyKnownPages) {
  EXPECT_EQ(*call("open_permission_settings_cmd", R"({"page":"systemAudio"})"), "null");
  // Exactly one start: the first program succeeded, so the fallback must not run as well.
  ASSERT_EQ(launcher->started.size(), 1u);
  EXPECT_EQ(launcher->started[0], (std::vector<std::string>{"gnome-control-center", "sound"}));
  EXPECT_EQ(*call("open_permission_settings_cmd", R"({"page":"accessibility"})"), "null");
  // Both candidates are made to fail, so the fallback cannot hide the error, and the page must
  // still get null.
  launcher->start_errors["gnome-control-center"] = "No such file or directory";
  launcher->start_errors["pavucontrol"] = "No such file or directory";
  EXPECT_EQ(*call("open_permission_settings_cmd", R"({"page":"microphone"})"), "null")
      << "a settings program that does not start is not the page's failure";

  // Forgets the earlier starts, so the final check speaks only for the three bad arguments.
  // "--help" shows that page text does not end up on a command line.
  launcher->started.clear();
  for (const char* args : {R"({"page":"camera"})", R"({"page":"--help"})", "{}"}) {
    EXPECT_FALSE(call("open_permission_settings_cmd", args)) << args;
  }
  EXPECT_TRUE(launcher->started.empty()) << "an unknown page starts nothing";
}

TEST_F(PlatformWiringTest, SelectedTextIsTextOrNull) {
  // The selection is read by way of the clipboard, so this text is there to prove that the command
  // puts the old content back.
  clip->text = "before";
  copy_gives("the selection");
  EXPECT_EQ(*call("get_selected_text_cmd"), R"("the selection")");
  EXPECT_EQ(clip->text, "before") << "the earlier clipboard text is back";

  copy_gives("  \n ");
  EXPECT_EQ(*call("get_selected_text_cmd"), "null") << "white space is no selection";

  // A keyboard that cannot be opened is an error, unlike the null for an empty selection, so the
  // page can tell the two apart.
  keys->create_error = "can't open the keyboard simulator";
  auto failed = call("get_selected_text_cmd");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("can't open the keyboard simulator"));
}

TEST_F(PlatformWiringTest, PasteTextPutsTheTextOnTheClipboardAndSendsTheKeys) {
  // In the raw string the backslashes belong to the JSON; decoding removes them, and the clipboard
  // must hold plain quotes.
  EXPECT_EQ(*call("paste_text", R"({"text":"héllo \"you\""})"), "null");
  EXPECT_EQ(clip->text, "héllo \"you\"");
  // The count is checked again after the failed write below: still four means that call sent no
  // keys.
  EXPECT_EQ(keys->events.size(), 4u);

  clip->fail_writes = true;
  auto failed = call("paste_text", R"({"text":"x"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to set clipboard text");
  EXPECT_EQ(keys->events.size(), 4u) << "no keys without the text on the clipboard";

  auto missing = call("paste_text", "{}");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("text"));
}

}  // namespace
}  // namespace tv
