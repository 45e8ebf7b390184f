/*
 * Pins the text of the launch line and the values that feed it. The first test hands settings,
 * system name and consent straight to launch_line and compares whole strings. The second saves
 * settings to disk, fakes the microphone probe, calls log_launch_line and looks for the result in
 * the log file.
 */
#include "shell/launch_line.h"

#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "platform/app_log.h"
#include "port/testing/fake_desktop.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv::app {
namespace {

TEST(LaunchLine, NamesTheSystemConsentAndSettings) {
  Settings d = default_settings();
  Settings ptt = d;
  ptt.hotkey = "Ctrl+Shift+Space";
  ptt.recording_mode = RecordingMode::PushToTalk;
  ptt.app_mode = "ai_paste";
  const struct {
    Settings settings;
    MicConsent mic;
    const char* want;
  } cases[] = {
      {d, MicConsent::Granted,
       "[app] launched v2.12.2 on Linux Debian GNU/Linux 12 (bookworm) (mic=granted "
       "accessibility=granted, hotkey=Fn, mode=Toggle, app_mode=stt)"},
      {ptt, MicConsent::Denied,
       "[app] launched v2.12.2 on Linux Debian GNU/Linux 12 (bookworm) (mic=DENIED "
       "accessibility=granted, hotkey=Ctrl+Shift+Space, mode=PushToTalk, app_mode=ai_paste)"},
      {d, MicConsent::NotAsked,
       "[app] launched v2.12.2 on Linux Debian GNU/Linux 12 (bookworm) (mic=not-asked "
       "accessibility=granted, hotkey=Fn, mode=Toggle, app_mode=stt)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launch_line(c.settings, "Debian GNU/Linux 12 (bookworm)", c.mic), c.want);
}

TEST(LaunchLine, LogsTheStoredSettings) {
  testing::TempDir tmp;
  ::tv::testing::TestFolders folders(tmp / "roaming", tmp / "local");
  auto mic = std::make_shared<port::testing::FakeMicrophoneProbe>();
  // A muted microphone has to be logged as MicConsent::Denied, the value the expected line is
  // built with.
  mic->state = port::MicrophoneState::Muted;
  port::Ports ports;
  ports.set_microphone_probe(mic);
  Settings stored = default_settings();
  stored.hotkey = "F9";
  stored.recording_mode = RecordingMode::PushToTalk;
  stored.app_mode = "ai_paste";
  SettingsService settings(folders.value().config_dir());
  ASSERT_TRUE(settings.save(stored));

  log_launch_line(settings, ports);
  std::string log = testing::read_text(folders.log_file());
  // Built from the running system's own name, so the test passes on any distribution. The check of
  // the literal tail then proves that the saved values were loaded and not the defaults.
  std::string want = launch_line(settings.load(), os_version(), MicConsent::Denied);
  EXPECT_NE(want.find("hotkey=F9, mode=PushToTalk, app_mode=ai_paste)"), std::string::npos) << log;
  // Whatever the log writes before the version is left open.
  EXPECT_NE(log.find(" v2.12.2 " + want + "\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tv::app
