/*
 * Runs the mode switch against recorded windows, events, calls and real settings values. Tasks run
 * at once and waits are only noted, so each test can look at the results right after the call. The
 * tests cover ghost mode's memory, the order of the refusals, the shortcut's flip and the exact
 * names of the bar's looks.
 */
#include "shell/app_modes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "shell/startup_fakes_for_test.h"

namespace tv::app {
namespace {

using ::testing::ElementsAre;

// call_links_ stands before modes_ because modes_ takes a pointer to it, and members are built in
// the order they are declared. The lambdas use members declared further down, which is fine as
// long as no constructor calls them.
class AppModesTest : public ::testing::Test, protected testing::ShellSurroundings {
 protected:
  AppModesTest()
      : call_links_({calls_, events_.emitter(),
                     [this](std::function<void()> fn) {
                       ++tasks_;
                       // Runs inside the call that spawned it, so the live-call check is done when
                       // the switch returns.
                       fn();
                     },
                     [this](std::chrono::milliseconds d) {
                       waits_.push_back(d.count());
                       // True means the wait ended normally; false would end the task before its
                       // check.
                       return true;
                     },
                     [] { return true; }, nullptr, folders_.settings}),
        modes_({windows_, calls_, &ghost_, &call_links_, events_.emitter(),
                [this](std::string_view t, std::string_view b) {
                  notes_.push_back(std::string(t) + ": " + std::string(b));
                },
                [this] { return busy_; }, folders_.settings, main_}) {}

  CallLinks call_links_;
  AppModes modes_;
  std::vector<std::string> notes_;
  bool busy_ = false;
  int tasks_ = 0;
  std::vector<long> waits_;
};

// The assistant mode turns ghost mode on and remembers what it was; the
// way back restores that, also after the user changed it in between.
TEST_F(AppModesTest, GhostModeIsRememberedOnTheWayInAndGivenBackOnTheWayOut) {
  struct Case {
    bool ghost_before;
    std::optional<bool> changed_in_between;
    bool ghost_after;
  };
  // In the last case ghost mode starts on, so true is remembered; the user turns it off, the
  // second switch in turns it on again, and the way out leaves it on.
  for (Case c : {Case{false, std::nullopt, false}, Case{true, std::nullopt, true},
                 Case{false, false, false}, Case{true, false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.ghost_before << " " << c.changed_in_between.has_value());
    // Each case starts from the defaults, so no remembered value is left from the case before.
    ASSERT_TRUE(folders_.settings->save(default_settings()).ok());
    ASSERT_TRUE(
        folders_.settings->update([&](Settings& s) { s.ghost_mode = c.ghost_before; }).ok());
    modes_.set_app_mode("ai_paste", false);
    Settings in = folders_.settings->load();
    EXPECT_EQ(in.app_mode, "ai_paste");
    EXPECT_TRUE(in.ghost_mode);
    EXPECT_EQ(in.ghost_before_agent, c.ghost_before);
    // The user's change goes through the ghost mode object, not through the mode switch.
    if (c.changed_in_between) ghost_.set(*c.changed_in_between);
    // A second switch in keeps the first memory.
    modes_.set_app_mode("ai_paste", false);
    EXPECT_EQ(folders_.settings->load().ghost_before_agent, c.ghost_before);
    modes_.set_app_mode("stt", false);
    Settings out = folders_.settings->load();
    EXPECT_EQ(out.ghost_mode, c.ghost_after);
    EXPECT_EQ(out.ghost_before_agent, std::nullopt);
  }
}

TEST_F(AppModesTest, CommandChecksInOrderAndTheSwitchLooksForALiveCall) {
  struct Case {
    std::string mode;
    bool call;
    bool busy;
    std::string failure;  // "" = switched
  };
  // The second case has both a call and a recording, and the call's message must win. The first
  // shows that the mode's name is compared with its case.
  const std::vector<Case> cases = {
      {"AI_PASTE", false, false, "unknown mode: AI_PASTE"},
      {"stt", true, true, "Stop the session first to switch modes."},
      {"ai_paste", false, true, "Finish the recording first."},
      {"ai_paste", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    calls_->running = c.call;
    busy_ = c.busy;
    // Cleared for each case, so a "mode-changed" found below comes from this one.
    events_.clear();
    auto st = modes_.set_app_mode_cmd(c.mode);
    EXPECT_EQ(st ? std::string() : st.error(), c.failure);
    EXPECT_EQ(events_.has("mode-changed \"" + c.mode + "\""), c.failure.empty());
  }
  // The switch to ai_paste: a look for a live call 300 ms later, the bar shown.
  EXPECT_THAT(waits_, ElementsAre(300));
  // Four commands, but one check: the three refused ones must not start a look.
  ASSERT_EQ(calls_->checks.size(), 1u);
  EXPECT_TRUE(calls_->checks[0].offer_foreign);
  EXPECT_TRUE(windows_->called("show island sequence"));
  EXPECT_TRUE(windows_->called("refocus popover"));
}

TEST_F(AppModesTest, ShortcutFlipsTheModeUnlessACallOrADictationRuns) {
  // Two presses from the default "stt" go to "ai_paste" and back, which also hides the bar.
  modes_.switch_mode_by_shortcut();
  modes_.switch_mode_by_shortcut();
  EXPECT_EQ(folders_.settings->load().app_mode, "stt");
  EXPECT_TRUE(log_.has("[app] ⌘/ switched mode stt → ai_paste"));
  EXPECT_TRUE(log_.has("[app] ⌘/ switched mode ai_paste → stt"));
  EXPECT_TRUE(windows_->called("hide island"));

  busy_ = true;
  events_.clear();
  modes_.switch_mode_by_shortcut();
  EXPECT_TRUE(log_.has("[app] ⌘/ ignored: recording"));
  // A refusal for a recording is quiet: no event and no notification, just the log line.
  EXPECT_THAT(events_.all(), ::testing::IsEmpty());
  EXPECT_THAT(notes_, ::testing::IsEmpty());

  // busy_ is still true here, so this also shows that the call is checked before the recording.
  calls_->running = true;
  modes_.switch_mode_by_shortcut();
  EXPECT_TRUE(log_.has("[app] ⌘/ ignored: a session is running"));
  EXPECT_THAT(notes_, ElementsAre("Talvoruna: Stop the session first to switch modes."));
  EXPECT_EQ(folders_.settings->load().app_mode, "stt");
}

TEST_F(AppModesTest, BarLookIsExact) {
  EXPECT_EQ(modes_.set_bar_glass_cmd("Warm").error(), "unknown look: Warm");
  // The refused look must not be announced.
  EXPECT_THAT(events_.all(), ::testing::IsEmpty());
  ASSERT_TRUE(modes_.set_bar_glass_cmd("warm").ok());
  EXPECT_EQ(folders_.settings->load().bar_glass, "warm");
  EXPECT_THAT(events_.all(), ElementsAre("bar-glass-changed \"warm\""));
}

}  // namespace
}  // namespace tv::app
