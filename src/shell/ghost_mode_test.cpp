#include "shell/ghost_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "shell/startup_fakes_for_test.h"

namespace tv::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GhostModeTest : public ::testing::Test {
 protected:
  GhostModeTest() {
    ghost_.on_changed([this](bool on) { applied_.push_back(on); });
  }
  void set_saved(bool on) {
    ASSERT_TRUE(folders_.settings->update([on](Settings& s) { s.ghost_mode = on; }).ok());
  }
  testing::ShellFolders folders_;
  testing::LogCapture log_;
  testing::RecordedEvents events_;
  GhostMode ghost_{events_.emitter(), std::make_shared<InlineRunner>(), folders_.settings};
  std::vector<bool> applied_;
};

// A call holds ghost mode on, turning it off is refused while it is
// locked, and the end of the call gives back the user's choice.
TEST_F(GhostModeTest, CallLockHoldsItOnAndUnlockRestoresTheChoice) {
  struct Case {
    bool before;
  };
  for (Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.before);
    set_saved(c.before);
    applied_.clear();
    events_.clear();
    log_.clear();

    EXPECT_FALSE(ghost_.locked());
    ghost_.lock_for_call();
    EXPECT_TRUE(ghost_.locked());
    EXPECT_TRUE(folders_.settings->load().ghost_mode);
    // A second lock keeps the first one's memory.
    ghost_.lock_for_call();

    ghost_.toggle_ghost_mode_cmd();
    ghost_.set(false);
    EXPECT_TRUE(folders_.settings->load().ghost_mode) << "refused while locked";
    const auto lines = log_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[settings] ghost mode off refused: an interview is running"),
              2);

    ghost_.unlock_after_call();
    EXPECT_FALSE(ghost_.locked());
    EXPECT_EQ(folders_.settings->load().ghost_mode, c.before);
    // An unlock without a lock does nothing at all.
    const auto events_before = events_.all();
    const auto log_before = log_.lines();
    ghost_.unlock_after_call();
    EXPECT_EQ(events_.all(), events_before);
    EXPECT_EQ(log_.lines(), log_before);

    const std::string was = c.before ? "on" : "off";
    EXPECT_TRUE(log_.has("[settings] ghost mode locked for the interview (was " + was + ")"));
    EXPECT_TRUE(
        log_.has("[settings] ghost mode unlocked after the interview (back to " + was + ")"));
    // On throughout when it was on; else on for the call and off after it.
    if (c.before) {
      EXPECT_THAT(applied_, IsEmpty());
    } else {
      EXPECT_THAT(applied_, ElementsAre(true, false));
    }
    // Each lock tells the pages; each refusal puts their switch back.
    EXPECT_THAT(events_.all(), ElementsAre("ghost-lock-changed true", "ghost-lock-changed true",
                                           "ghost-mode-changed true", "ghost-mode-changed true",
                                           "ghost-lock-changed false"));
  }
}

TEST_F(GhostModeTest, CommandsChangeTheSavedChoice) {
  set_saved(true);
  ghost_.ghost_on_cmd();  // already on: nothing written, nothing told
  EXPECT_THAT(applied_, IsEmpty());
  EXPECT_THAT(log_.lines(), IsEmpty());
  ghost_.toggle_ghost_mode_cmd();
  ghost_.ghost_on_cmd();
  ghost_.toggle_ghost_mode_cmd();
  EXPECT_THAT(applied_, ElementsAre(false, true, false));
  EXPECT_FALSE(folders_.settings->load().ghost_mode);
  EXPECT_THAT(log_.lines(), ElementsAre("[settings] ghost mode: off", "[settings] ghost mode: on",
                                        "[settings] ghost mode: off"));
}

}  // namespace
}  // namespace tv::app
