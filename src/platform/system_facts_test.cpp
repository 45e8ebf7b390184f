/*
 * Checks how the platform facts are worked out: microphone consent, the names and launch commands
 * of the permission pages, the system version text and the build-tree test. The first two tests
 * put a fake into a `port::Ports` and keep a shared handle to it, so they can change its state or
 * read what it recorded between calls. The other two feed plain text and paths through tables of
 * cases.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>

#include "port/testing/fake_desktop.h"

namespace tv {
namespace {

TEST(MicrophoneConsent, FollowsTheDefaultInput) {
  auto probe = std::make_shared<port::testing::FakeMicrophoneProbe>();
  port::Ports ports;
  ports.set_microphone_probe(probe);
  struct Case {
    port::MicrophoneState state;
    MicConsent want;
    const char* log_name;
  } cases[] = {
      {port::MicrophoneState::Live, MicConsent::Granted, "granted"},
      {port::MicrophoneState::Muted, MicConsent::Denied, "DENIED"},
      // A state that cannot be learnt counts as not denied.
      {port::MicrophoneState::NoInput, MicConsent::Granted, "granted"},
      {port::MicrophoneState::NoSoundServer, MicConsent::Granted, "granted"},
  };
  for (const auto& c : cases) {
    // The probe is shared with `ports`, so changing it here changes what the next calls see
    // without rebuilding anything.
    probe->state = c.state;
    EXPECT_EQ(microphone_consent(ports), c.want);
    // The integer form must carry the same value as the enum, for each state in the table.
    EXPECT_EQ(check_microphone_permission(ports), static_cast<int>(c.want));
    EXPECT_STREQ(mic_consent_log_name(microphone_consent(ports)), c.log_name);
  }
  // No row above yields these two values, so their log names are checked directly.
  EXPECT_STREQ(mic_consent_log_name(MicConsent::Restricted), "RESTRICTED");
  EXPECT_STREQ(mic_consent_log_name(MicConsent::NotAsked), "not-asked");
}

TEST(PermissionPages, ParseAndOpenWithoutAShell) {
  EXPECT_EQ(permission_page_from_string("microphone"), PermissionPage::Microphone);
  EXPECT_EQ(permission_page_from_string("accessibility"), PermissionPage::Accessibility);
  EXPECT_EQ(permission_page_from_string("systemAudio"), PermissionPage::SystemAudio);
  // Names match exactly: another case, an underscore spelling, an empty string and an unknown page
  // give no page.
  for (const char* bad : {"Microphone", "system_audio", "", "camera"})
    EXPECT_EQ(permission_page_from_string(bad), std::nullopt) << bad;

  auto launcher = std::make_shared<port::testing::FakeProcessLauncher>();
  port::Ports ports;
  ports.set_process_launcher(launcher);
  open_permission_settings_cmd(ports, PermissionPage::SystemAudio);
  ASSERT_EQ(launcher->started.size(), 1u);
  EXPECT_EQ(launcher->started[0], (std::vector<std::string>{"gnome-control-center", "sound"}));
  // The count stays at 1, which shows that this page starts no program.
  open_permission_settings_cmd(ports, PermissionPage::Accessibility);
  EXPECT_EQ(launcher->started.size(), 1u) << "nothing to open for accessibility";
  // Start errors are keyed by program name. With the first program failing, the last start
  // recorded must be the fallback, `pavucontrol`.
  launcher->start_errors["gnome-control-center"] = "No such file or directory";
  open_permission_settings_cmd(ports, PermissionPage::Microphone);
  EXPECT_EQ(launcher->started.back(), std::vector<std::string>{"pavucontrol"});
  launcher->start_errors["pavucontrol"] = "No such file or directory";
  open_permission_settings_cmd(ports, PermissionPage::Microphone);  // a failed start is ignored
}

TEST(OsVersion, FromOsRelease) {
  // PRETTY_NAME wins over NAME; without it NAME and VERSION_ID are joined, as in "Fedora 40".
  // Either kind of quote is stripped, backslash escapes are undone, and a commented line does not
  // count, so ID alone gives "unknown".
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
      {"NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=\"say \\\"hi\\\"\"\n", "say \"hi\""},
      {"# PRETTY_NAME=x\nID=debian\n", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_version_from_os_release(c.text), c.want) << c.text;
  // The real answer depends on the machine, so only its presence is checked.
  EXPECT_FALSE(os_version().empty());
}

TEST(DevBuild, RecognisesBuildTrees) {
  // Letter case is ignored and a target triple may stand between `target` and `release`. `release`
  // without `target` is not enough, and `targets` does not pass for `target`.
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"C:/Users/u/Proj/Target/Release/app.exe", true},
      {"/home/u/proj/target/debug/talvoruna", true},
      {"/src/target/x86_64-pc-windows-msvc/release/app.exe", true},
      {"/opt/release/talvoruna", false},
      {"/home/u/talvoruna/build/ci/src/talvoruna", true},
      {"/usr/bin/talvoruna", false},
      {"/home/u/targets/debug/app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dev_build(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace tv
