/*
 * Runs the migration over four starting states of the configuration folder, twice for each, and
 * checks the log, the sign-in, the settings and the marker.
 */
#include "shell/fresh_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "shell/startup_fakes_for_test.h"

namespace tv::app {
namespace {

class FreshStartTest : public ::testing::Test {
 protected:
  std::filesystem::path marker() const { return folders_.config() / "fresh-start-2.0.4"; }
  testing::ShellFolders folders_;
  testing::LogCapture log_;
};

TEST_F(FreshStartTest, ResetsOnceWhereAnOlderVersionRan) {
  struct Case {
    bool config, signed_in;
    std::optional<std::string> marker;
    bool resets;
  };
  const std::vector<Case> cases = {
      {false, false, std::nullopt, false},  // a clean machine
      {true, false, std::nullopt, true},    // settings of an older version
      {false, true, std::nullopt, true},    // only its sign-in
      {true, true, "", false},              // marker present, even empty
  };
  const std::string older =
      "[fresh-start] an older Talvoruna ran here: signing out, 2.0 settings, resetting "
      "Accessibility";
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.config << c.signed_in << c.marker.has_value());
    // The cases share one fixture, so a marker left by the case before would end this run early.
    std::filesystem::remove_all(folders_.config());
    if (c.signed_in) folders_.sign_in();
    if (c.config) {
      Settings s = default_settings();
      s.launch_at_login = true;
      s.ghost_mode = true;
      s.hotkey = "F8";
      ASSERT_TRUE(folders_.settings->save(s).ok());
    }
    // An absent optional means no marker file, while an empty string writes an empty one, which
    // must block the reset just the same.
    if (c.marker) ::tv::testing::write_text(marker(), *c.marker);
    log_.clear();
    run_fresh_start_migration(folders_.folders, *folders_.settings, *folders_.ports);
    EXPECT_EQ(log_.has(older), c.resets);
    if (c.resets) {
      EXPECT_FALSE(has_auth_marker(folders_.config()));
      EXPECT_EQ(folders_.credentials->entry(kCredentialService, kCredentialAccount), std::nullopt);
      Settings s = folders_.settings->load();
      // Only the config cases save launch_at_login as true, so it must survive there; with a
      // sign-in alone it stays at the default, false.
      EXPECT_EQ(s.launch_at_login, c.config);
      EXPECT_FALSE(s.ghost_mode);
      EXPECT_EQ(s.hotkey, "Fn");
    }
    // The last case returns before the write, so its marker stays empty; the other three end up
    // holding the version.
    EXPECT_EQ(::tv::testing::read_text(marker()), c.marker.value_or("2.12.2"));
    // The next launch does none of it.
    log_.clear();
    // The log was emptied first, so a line from the first run cannot be mistaken for a second
    // reset.
    run_fresh_start_migration(folders_.folders, *folders_.settings, *folders_.ports);
    EXPECT_FALSE(log_.has(older));
  }
}

}  // namespace
}  // namespace tv::app
