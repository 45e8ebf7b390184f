/*
 * Runs the start-up sequence over fakes and checks which steps it takes, and in what order, for
 * someone signed in or not, by app mode, and with or without launch links. The fixture's make()
 * builds the link objects and app modes over shared fakes and returns a sequence whose hooks write
 * to order_, waits_ or the background's steps. A test stores its settings and sign-in first, since
 * run() acts on them, then compares those lists with what the fake windows and calls recorded.
 * Tasks and delays run at once, so the late look for a call is over when run() returns.
 */
#include "shell/startup_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/sign_in.h"
#include "config/settings_store.h"
#include "shell/fresh_start.h"
#include "shell/startup_fakes_for_test.h"

namespace tv::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Notes each background step by name instead of doing it. make() adds "ready" to the same list,
// which is how a test sees that notifications open after the subsystems start and before the log
// upload.
class RecordingBackground final : public BackgroundWork {
 public:
  std::vector<std::string> steps;
  void report_previous_run() override { steps.push_back("previous run"); }
  void start_subsystems() override { steps.push_back("subsystems"); }
  void start_log_upload() override { steps.push_back("log upload"); }
  void start_cloud_audio() override { steps.push_back("cloud audio"); }
  void start_update_check() override { steps.push_back("update check"); }
};

class StartupTest : public ::testing::Test, protected testing::ShellSurroundings {
 protected:
  // The sequence over the fakes; delays are recorded and run at once.
  std::unique_ptr<StartupSequence> make(std::vector<std::string> launch_links = {}) {
    // The order of building matters: the app modes take a raw pointer to the call links, and the
    // deep links take one to both. The returned sequence points at these members too, so it must
    // not outlive the fixture.
    facility_ = std::make_unique<DeepLinkFacility>(std::move(launch_links));
    // The task runner calls fn on the spot and the wait only records its length, so a call-link
    // task ends inside the call that started it and no test has to wait for a thread.
    call_links_ = std::make_unique<CallLinks>(
        CallLinks::Parts{calls_, events_.emitter(), [](std::function<void()> fn) { fn(); },
                         [this](std::chrono::milliseconds d) {
                           waits_.push_back(d.count());
                           if (during_wait_) during_wait_();
                           return true;
                         },
                         nullptr, nullptr, folders_.settings});
    modes_ = std::make_unique<AppModes>(
        AppModes::Parts{windows_, calls_, &ghost_, call_links_.get(), events_.emitter(), nullptr,
                        nullptr, folders_.settings, main_});
    links_ = std::make_unique<DeepLinks>(
        DeepLinks::Parts{windows_, calls_, modes_.get(), &ghost_, call_links_.get(),
                         events_.emitter(), nullptr, nullptr, sign_ins_, folders_.settings, main_});
    StartupSequence::Parts p;
    p.windows = windows_;
    p.calls = calls_;
    p.background = background_;
    p.links = facility_.get();
    p.deep_links = links_.get();
    p.call_links = call_links_.get();
    p.emit = events_.emitter();
    p.settings = folders_.settings;
    p.main = main_;
    p.run_fresh_start_migration = [this] {
      order_.push_back("migration");
      // The free function, not the hook of the same name: the real reset runs on the test's
      // folders, so its effect on the settings and the sign-in can be checked.
      run_fresh_start_migration(folders_.folders, *folders_.settings, *folders_.ports);
    };
    p.apply_launch_at_login = [this](bool on) { order_.push_back(on ? "login on" : "login off"); };
    p.log_launch_line = [this] { order_.push_back("launch line"); };
    p.mark_application_ready = [this] { background_->steps.push_back("ready"); };
    p.listen_page_events = [this](auto fn) { page_events_ = fn; };
    p.on_float_icon_clicked = [this] { order_.push_back("float press"); };
    p.register_global_shortcuts = [this]() -> Status {
      order_.push_back("shortcuts");
      return {};
    };
    p.start_dictation_key_listener = [this] { order_.push_back("key listener"); };
    // Writes to the same list as the call links' wait above, so waits_ shows both kinds of delay
    // in the order they were asked for.
    p.after_delay = [this](std::chrono::milliseconds d, std::function<void()> fn) {
      waits_.push_back(d.count());
      fn();
    };
    return std::make_unique<StartupSequence>(std::move(p));
  }
  // Begins from the defaults on every call, so nothing from an earlier store() carries over.
  void store(const std::function<void(Settings&)>& change) {
    Settings s = default_settings();
    change(s);
    // A failed ASSERT leaves only this helper, not the test that called it; the marker below is
    // then not written either.
    ASSERT_TRUE(folders_.settings->save(s).ok());
    // Not a first launch over an older version.
    ::tv::testing::write_text(folders_.config() / "fresh-start-2.0.4", "2.12.2");
  }

  std::shared_ptr<PendingSignIns> sign_ins_ = std::make_shared<PendingSignIns>();
  std::shared_ptr<RecordingBackground> background_ = std::make_shared<RecordingBackground>();
  // These four are destroyed in reverse order, so an object that holds raw pointers goes before
  // the ones it points to. Keep the order when adding a member.
  std::unique_ptr<DeepLinkFacility> facility_;
  std::unique_ptr<CallLinks> call_links_;
  std::unique_ptr<AppModes> modes_;
  std::unique_ptr<DeepLinks> links_;
  std::function<void(const std::string&, const std::string&)> page_events_;
  // Called inside the call links' wait, after its length is recorded, to change the sign-in or the
  // settings between the start of the wait and the look that follows it.
  std::function<void()> during_wait_;
  // Background steps and window calls go to lists of their own, so order_ says nothing about how
  // its steps fall between those.
  std::vector<std::string> order_;
  // In milliseconds.
  std::vector<long> waits_;
};

TEST_F(StartupTest, SignedOutShowsWelcomeHidesTheButtonAndStillStartsEverything) {
  store([](Settings& s) { s.launch_at_login = true; });
  make()->run();
  EXPECT_THAT(order_, ElementsAre("migration", "login on", "launch line"));
  EXPECT_THAT(background_->steps, ElementsAre("previous run", "subsystems", "ready", "log upload",
                                              "cloud audio", "update check"));
  // Without a sign-in the floating button is only hidden, with no overlay, flags or capture step,
  // while the island and the preview are prepared either way.
  EXPECT_THAT(windows_->calls(),
              ElementsAre("hide float", "show welcome", "overlay Talvoruna Island",
                          "capture Talvoruna Island off", "overlay Talvoruna Preview",
                          "capture Talvoruna Preview off", "monitor follow", "tray clicks"));
  EXPECT_TRUE(calls_->checks.empty());
  EXPECT_TRUE(page_events_);
}

TEST_F(StartupTest, SignedInWithGhostModeHidesAllThreeFromCapture) {
  store([](Settings& s) { s.ghost_mode = true; });
  folders_.sign_in();
  make()->run();
  EXPECT_THAT(windows_->calls(),
              ElementsAre("place float", "overlay Talvoruna Float", "flags Talvoruna Float",
                          "capture Talvoruna Float on", "overlay Talvoruna Island",
                          "capture Talvoruna Island on", "overlay Talvoruna Preview",
                          "capture Talvoruna Preview on", "monitor follow", "tray clicks"));
}

TEST_F(StartupTest, StartedByALinkHandlesItAndLooksForNoLiveCall) {
  store([](Settings& s) { s.app_mode = "ai_paste"; });
  folders_.sign_in();
  make({"talvoruna://open?page=history", "talvoruna://home"})->run();
  const auto lines = log_.lines();
  auto at = std::find(lines.begin(), lines.end(), "[deeplink] launched by a link");
  ASSERT_NE(at, lines.end());
  // Guards at[1] and at[2] below, which would otherwise read past the end of the log.
  ASSERT_GE(lines.end() - at, 3);
  EXPECT_EQ(at[1], "[deeplink] open page=Some(\"history\") id=None");
  EXPECT_EQ(at[2], "[deeplink] ignored a link to home");
  EXPECT_TRUE(windows_->called("dashboard history"));
  EXPECT_TRUE(calls_->checks.empty());
  // The two-second wait (2000) is missing although the mode is "ai_paste": a launch link takes the
  // place of the look for a live call.
  EXPECT_THAT(waits_, ElementsAre(500));
}

TEST_F(StartupTest, AssistantModeShowsTheBarAndLooksForALiveCallTwoSecondsLater) {
  store([](Settings& s) { s.app_mode = "ai_paste"; });
  folders_.sign_in();
  make()->run();
  EXPECT_THAT(windows_->calls(),
              ::testing::IsSupersetOf({"place island", "show island", "flags Talvoruna Island"}));
  EXPECT_TRUE(events_.has("island-shown null"));
  EXPECT_THAT(waits_, ElementsAre(500, 2000));
  ASSERT_EQ(calls_->checks.size(), 1u);
  EXPECT_EQ(calls_->checks[0].session, std::nullopt);
  EXPECT_TRUE(calls_->checks[0].offer_foreign);
}

TEST_F(StartupTest, TheLateLookDoesNothingAfterASignOutOrAModeChange) {
  const std::vector<std::function<void()>> changes = {
      [this] { clear_auth_token(*folders_.ports, folders_.config()); },
      [this] {
        ASSERT_TRUE(folders_.settings->update([](Settings& s) { s.app_mode = "stt"; }).ok());
      },
  };
  for (const auto& change : changes) {
    // Each round needs the assistant mode and the sign-in back, because the round before took one
    // of them away.
    store([](Settings& s) { s.app_mode = "ai_paste"; });
    folders_.sign_in();
    calls_->checks.clear();
    // Has to be set before run(), which goes through the wait before it returns.
    during_wait_ = change;
    make()->run();
    EXPECT_TRUE(calls_->checks.empty());
  }
}

TEST_F(StartupTest, TheResetComesBeforeAnythingReadsTheSettings) {
  // An older version's settings with ghost mode on and no marker: the
  // reset runs first, so the windows see the defaults.
  Settings old = default_settings();
  old.ghost_mode = true;
  old.launch_at_login = true;
  ASSERT_TRUE(folders_.settings->save(old).ok());
  folders_.sign_in();
  make()->run();
  // Launch at login is still applied as on after the reset, while the checks below find ghost mode
  // off and the sign-in gone.
  EXPECT_THAT(order_, ElementsAre("migration", "login on", "launch line"));
  EXPECT_TRUE(windows_->called("show welcome")) << "signed out by the reset";
  EXPECT_TRUE(windows_->called("capture Talvoruna Island off"));
}

TEST_F(StartupTest, OnboardingTurnsLaunchAtLoginOnOnceAndArmsTheKeys) {
  store([](Settings&) {});
  folders_.sign_in();
  // Kept in a variable, unlike in the other tests, because the page events are sent after run()
  // and the sequence has to be there to take them.
  auto seq = make();
  seq->run();
  // Drops what start-up recorded, so the lists below hold only what the page events caused.
  windows_->clear();
  order_.clear();
  page_events_("float-icon-clicked", "null");
  page_events_("float-icon-right-clicked", "null");
  page_events_("onboarding-complete", "null");
  EXPECT_TRUE(folders_.settings->load().launch_at_login);
  EXPECT_THAT(order_, ElementsAre("float press", "login on", "shortcuts", "key listener"));
  EXPECT_THAT(windows_->calls(),
              ElementsAre("float menu", "place float", "show float", "overlay Talvoruna Float",
                          "flags Talvoruna Float", "capture Talvoruna Float off", "tour"));
  // Again: the settings are left alone, the window steps repeat.
  order_.clear();
  page_events_("onboarding-complete", "null");
  // No "login on" this time: launch at login was turned on by the first round.
  EXPECT_THAT(order_, ElementsAre("shortcuts", "key listener"));
}

}  // namespace
}  // namespace tv::app
