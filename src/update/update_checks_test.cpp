/*
 * Runs the launch check on a background thread and the menu check on the test's own thread, then
 * compares what the user was told, the log lines and the files left behind. A test calls build()
 * to wire its hooks into an UpdateChecks, then either calls start() and moves the clock, or calls
 * the menu check directly. The hooks append to one list, so the order of notifications, menu
 * offers and restarts can be checked too. build() reads updaters_ and answers_apart_, so they must
 * be set before it; busy_ and the scripted answers can still change afterwards.
 */
#include "update/update_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/threads.h"
#include "support/fake_updater.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tv::update {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fails without touching the package or the program, so a test sees only what the callers do with
// a failed install. The text comes back in the log as "install of v2.12.3 failed: disk full".
class FailingInstall final : public PackageInstaller {
 public:
  Status install(Package&) override { return err("disk full"); }
};

// The checks over a scripted updater, a clock the test moves, an idle probe
// it sets and a record of what reached the user.
class UpdateChecksTest : public ::testing::Test {
 public:
  // Can be called again within a test: it restores the old program file and makes a new installer,
  // so the pending slot starts empty. Stop a running task first, because its thread reaches the
  // checks through checks_, which is replaced here.
  void build(std::shared_ptr<PackageInstaller> swap = nullptr) {
    testing::write_text(exe_, "old program");
    if (!swap) swap = std::make_shared<ExecutableSwap>(exe_);
    installer_ = std::make_shared<UpdateInstaller>(swap, marker_, "2.12.2");
    UpdateCheckParts p;
    p.clock = &clock_;
    p.updaters = updaters_;
    p.installer = installer_;
    // Called from the thread that runs the check, so the token is copied out under the lock. It is
    // read anew at each call, which lets a test change token_ without building again.
    p.load_token = [this]() -> std::optional<SecretText> {
      std::lock_guard lock(mu_);
      if (!token_) return std::nullopt;
      return SecretText(*token_);
    };
    p.idle = [this] { return !busy_.load(); };
    p.offer_update_restart = [this](const std::string& v) { record("offer " + v); };
    p.notify = [this](std::string_view t, std::string_view b) {
      record("notify " + std::string(t) + " | " + std::string(b));
    };
    // When the hook is left unset, the menu's answers arrive through notify, and the tests see
    // them as "notify" events.
    if (answers_apart_) {
      p.answer = [this](std::string_view t, std::string_view b) {
        record("answer " + std::string(t) + " | " + std::string(b));
      };
    }
    p.restart = [this] { record("restart"); };
    p.marker = marker_;
    p.running_version = "2.12.2";
    checks_ = std::make_shared<UpdateChecks>(std::move(p));
  }
  // The clock membership lasts until this function returns, so it is in force while the task is
  // being spawned.
  void start() {
    ActivityGroup::Member member(&clock_.group());
    task_ = spawn_named("update-check",
                        [this](std::stop_token st) { checks_->run_update_check_at_launch(st); });
  }
  // Also works when no task was started or a test has already joined it, hence the joinable()
  // test. The stop request must come before the join, since the task otherwise goes on waiting for
  // its next check.
  void stop() {
    task_.request_stop();
    if (task_.joinable()) task_.join();
  }
  ~UpdateChecksTest() override { stop(); }

  void record(std::string e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Answers are used up in order, one per check; a check with nothing scripted finds no newer
  // version. They go to the current updaters_, so a test that replaces that object must script it
  // afterwards.
  void offer(std::vector<Result<std::optional<AvailableUpdate>>> answers) {
    updaters_->answer_checks(std::move(answers));
  }
  static Result<std::optional<AvailableUpdate>> version(const char* v) {
    return std::optional<AvailableUpdate>(testing::offered_update(v));
  }
  // `build` counts the updaters built from 0. Only the header's name is looked at, and an index
  // that was never built gives false, so wait for the check before expecting false.
  bool headers_had_bearer(std::size_t build) {
    auto b = updaters_->builds();
    if (build >= b.size()) return false;
    for (const auto& h : b[build])
      if (h.name == "Authorization") return true;
    return false;
  }

  testing::LogCapture log_;
  testing::TempDir tmp_;
  const std::filesystem::path exe_ = tmp_ / "talvoruna";
  const std::filesystem::path marker_ = tmp_ / "config/updating_from";
  ManualClock clock_;
  // The updater works in the same folder as exe_, because ExecutableSwap refuses a package that is
  // not beside the program. tmp_ has to be declared before the members that take their paths from
  // it.
  std::shared_ptr<testing::ScriptedUpdaters> updaters_ =
      std::make_shared<testing::ScriptedUpdaters>(tmp_.path());
  std::shared_ptr<UpdateInstaller> installer_;
  std::shared_ptr<UpdateChecks> checks_;
  std::atomic<bool> busy_{false};
  // The menu check's answers go to a hook of their own, apart from the
  // notifications of the check at launch.
  bool answers_apart_ = false;
  // Guards events_ and token_, which the hooks use from the task's thread.
  std::mutex mu_;
  std::optional<std::string> token_ = "tok";
  std::vector<std::string> events_;
  // Declared last, so it is destroyed first: the thread has ended before the events, mutex and
  // clock that its hooks use go away.
  std::jthread task_;
};

TEST_F(UpdateChecksTest, WithoutAMarkerTheFirstCheckComesThreeSecondsLater) {
  build();
  start();
  ASSERT_TRUE(clock_.run_for(2900ms));
  EXPECT_EQ(updaters_->checks(), 0);
  // 2900 ms and 200 ms make 3100 ms, just past the 3 s at which the first check is due.
  ASSERT_TRUE(clock_.run_for(200ms));
  EXPECT_EQ(updaters_->checks(), 1);
  EXPECT_TRUE(log_.lines("[update] now running").empty());
  EXPECT_TRUE(headers_had_bearer(0));
}

// "Still signed in" follows from a token being stored, while the bearer header also needs it to be
// non-blank. The token of blanks separates the two: it logs "yes" but sends no header.
TEST_F(UpdateChecksTest, TheMarkerLineSaysWhetherTheUserIsStillSignedIn) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    const char* signed_in;
    bool bearer;
  };
  const Case cases[] = {
      {"signed in", "tok", "yes", true},
      {"signed out", std::nullopt, "NO", false},
      {"a token of blanks", "  \t ", "yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    token_ = c.token;
    // A new object per case brings the check count back to 0 and makes build 0 the one of this
    // case.
    updaters_ = std::make_shared<testing::ScriptedUpdaters>(tmp_.path());
    // The line end must not reach the log, which is expected to say "v2.11.0;" with nothing in
    // between.
    testing::write_text(marker_, "2.11.0\n");
    build();
    start();
    ASSERT_TRUE(clock_.run_until([&] { return updaters_->checks() == 1; }));
    // The task has to be gone before the next round changes token_ and replaces checks_, both
    // without a lock.
    stop();
    EXPECT_THAT(
        log_.lines("[update] now running"),
        ElementsAre("[update] now running v2.12.2 (updated from v2.11.0; still signed in: " +
                    std::string(c.signed_in) + ")"));
    // The marker is used up by the start that reports it, so a later start does not report the
    // same update again.
    EXPECT_FALSE(std::filesystem::exists(marker_));
    EXPECT_EQ(headers_had_bearer(0), c.bearer);
  }
}

TEST_F(UpdateChecksTest, IdleAtTheFirstCheckItNotifiesInstallsAndRestarts) {
  offer({version("2.12.3")});
  build();
  start();
  ASSERT_TRUE(clock_.run_until([&] { return !events().empty() && events().back() == "restart"; }));
  // No stop is requested here: the restart hook returns in a test, and the task's body must then
  // end by itself.
  task_.join();  // the task ends with the restart
  EXPECT_THAT(events(), ElementsAre("notify Talvoruna | Updating Talvoruna…", "restart"));
  EXPECT_THAT(log_.lines("[update]"),
              ElementsAre("[update] found v2.12.3 (running v2.12.2)",
                          ::testing::MatchesRegex(
                              R"(\[update\] downloaded v2\.12\.3 \([0-9]+ bytes in [0-9]+ms\))"),
                          "[update] installing v2.12.3 (at launch)"));
  EXPECT_EQ(testing::read_text(exe_), updaters_->package_bytes);
  EXPECT_EQ(testing::read_text(marker_), "2.12.2") << "6 bytes, no line end";
}

// 2.12.3 shares major.minor 2.12 with the running 2.12.2, so it is not required and stays parked
// even once the program is idle.
TEST_F(UpdateChecksTest, BusyAtTheFirstCheckAPatchWaitsAndNoFurtherCheckRuns) {
  offer({version("2.12.3")});
  busy_ = true;
  build();
  start();
  ASSERT_TRUE(clock_.run_until([&] { return !installer_->pending().empty(); }));
  EXPECT_THAT(events(), ElementsAre("offer 2.12.3"));
  busy_ = false;
  // Five hours would hold several hourly checks, so a count still at 1 shows that the parked
  // update holds them back.
  ASSERT_TRUE(clock_.run_for(5h));
  EXPECT_EQ(updaters_->checks(), 1) << "no check while an update is parked";
  EXPECT_FALSE(installer_->pending().empty()) << "a patch waits for the menu or the quit";
  EXPECT_EQ(testing::read_text(exe_), "old program");
}

// 2.13 is higher than the running 2.12, which makes this update required: it leaves the slot
// without the menu or a quit.
TEST_F(UpdateChecksTest, ARequiredUpdateIsInstalledSoonAfterTheProgramTurnsIdle) {
  offer({version("2.13.0")});
  busy_ = true;
  build();
  start();
  ASSERT_TRUE(clock_.run_until([&] { return !installer_->pending().empty(); }));
  ASSERT_TRUE(clock_.run_for(10min));
  EXPECT_THAT(events(), ElementsAre("offer 2.13.0")) << "nothing while busy";
  busy_ = false;
  const SteadyTime idle_at = clock_.now();
  ASSERT_TRUE(clock_.run_until([&] { return !events().empty() && events().back() == "restart"; }));
  // Measured on the test's clock from the moment busy_ was cleared, so the waiting task must look
  // at the idle probe at least about every 2 s, not once an hour.
  EXPECT_LE(clock_.now() - idle_at, 2s);
  EXPECT_THAT(events(),
              ElementsAre("offer 2.13.0", "notify Talvoruna | Updating Talvoruna…", "restart"));
  EXPECT_TRUE(log_.has("[update] installing v2.13.0 (required)"));
  EXPECT_TRUE(installer_->pending().empty());
}

// The program is idle throughout, yet the update is only offered: installing at once is reserved
// for the first check, which here finds nothing.
TEST_F(UpdateChecksTest, AnUpdateFoundByALaterCheckIsNeverInstalledAtLaunch) {
  offer({std::optional<AvailableUpdate>(), version("2.12.3")});
  build();
  start();
  ASSERT_TRUE(clock_.run_until([&] { return updaters_->checks() == 1; }));
  // One second short of the 3600 s between checks, so the second must not have run yet.
  ASSERT_TRUE(clock_.run_for(3599s));
  EXPECT_EQ(updaters_->checks(), 1) << "hourly, counted from the previous check";
  ASSERT_TRUE(clock_.run_until([&] { return !installer_->pending().empty(); }));
  EXPECT_THAT(events(), ElementsAre("offer 2.12.3"));
  EXPECT_TRUE(log_.lines("[update] installing").empty());
}

TEST_F(UpdateChecksTest, AFailedInstallAtLaunchParksNothingAndWaitsAnHour) {
  offer({version("2.12.3")});
  build(std::make_shared<FailingInstall>());
  start();
  ASSERT_TRUE(
      clock_.run_until([&] { return log_.has("[update] install of v2.12.3 failed: disk full"); }));
  EXPECT_TRUE(installer_->pending().empty());
  EXPECT_THAT(events(), ElementsAre("notify Talvoruna | Updating Talvoruna…"));
  // 3500 s is still within the hour after the first check. A failed install therefore neither
  // retries at once nor shortens the wait.
  ASSERT_TRUE(clock_.run_for(3500s));
  EXPECT_EQ(updaters_->checks(), 1);
  ASSERT_TRUE(clock_.run_until([&] { return updaters_->checks() == 2; }));
  EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(UpdateChecksTest, FailuresAreLoggedAndTheNextCheckIsAnHourLater) {
  offer({err("connection refused")});
  build();
  start();
  ASSERT_TRUE(clock_.run_until([&] { return updaters_->checks() == 1; }));
  ASSERT_TRUE(clock_.run_for(30min));
  EXPECT_EQ(updaters_->checks(), 1);
  EXPECT_THAT(log_.lines("[update]"), ElementsAre("[update] check failed: connection refused"));
  // The same checks are started again without build(), so the build failure is set on the updaters
  // they already hold. The log is cleared first, so the wait below can't be met by the old line.
  stop();
  updaters_->fail_build("invalid header value");
  log_.clear();
  start();
  ASSERT_TRUE(clock_.run_until([&] { return !log_.lines("[update]").empty(); }));
  EXPECT_THAT(log_.lines("[update]"),
              ElementsAre("[update] could not set up the updater: invalid header value"));
}

// The menu's check: every outcome is one notification, and the slot and the
// menu end as the outcome says.
TEST_F(UpdateChecksTest, EveryOutcomeOfTheMenuCheckIsToldToTheUser) {
  struct Case {
    const char* what;
    std::function<void(UpdateChecksTest&)> script;
    std::vector<std::string> events;
    const char* logged;  // a line that must be in the log, or ""
    bool parked;
  };
  // Offers 2.13.0; cases that get past the check call this first and then set up their own failure
  // or busy state.
  auto up = [](UpdateChecksTest& t) { t.offer({version("2.13.0")}); };
  const std::vector<Case> cases = {
      {"the updater can't be built",
       [](UpdateChecksTest& t) { t.updaters_->fail_build("invalid header value"); },
       {"notify Couldn't check for updates | Please try again in a moment."},
       "[update] could not set up the updater: invalid header value",
       false},
      {"the check fails",
       [](UpdateChecksTest& t) { t.offer({err("timed out")}); },
       {"notify Couldn't check for updates | Check your internet connection and try again."},
       "[update] check failed: timed out",
       false},
      {"nothing newer",
       [](UpdateChecksTest&) {},
       {"notify You're up to date | Talvoruna 2.12.2 is the latest version."},
       "",
       false},
      {"the download fails",
       [up](UpdateChecksTest& t) {
         up(t);
         t.updaters_->fail_downloads("`Download request failed with status: 404 Not Found`");
       },
       {"notify Updating Talvoruna | Downloading version 2.13.0…",
        "notify Couldn't download the update | Check your internet connection and try again."},
       "[update] download of v2.13.0 failed: `Download request failed with status: 404 Not Found`",
       false},
      {"downloaded while busy",
       [up](UpdateChecksTest& t) {
         up(t);
         t.busy_ = true;
       },
       {"notify Updating Talvoruna | Downloading version 2.13.0…",
        "notify Update ready | Talvoruna 2.13.0 will install when your recording or session ends.",
        "offer 2.13.0"},
       "[update] found v2.13.0 (running v2.12.2)",
       true},
      {"the install fails",
       [up](UpdateChecksTest& t) {
         up(t);
         // Replaces the checks made by the loop with ones whose install fails. The offer scripted
         // just before survives, because both builds share the same updaters_.
         t.build(std::make_shared<FailingInstall>());
       },
       {"notify Updating Talvoruna | Downloading version 2.13.0…",
        "notify Couldn't install the update | It will be tried again automatically."},
       "[update] install of v2.13.0 failed: disk full",
       false},
      {"installed",
       up,
       {"notify Updating Talvoruna | Downloading version 2.13.0…", "restart"},
       "[update] installing v2.13.0 (from the menu)",
       false},
  };
  for (const auto& c : cases) {
    // Each case runs twice, with and without a hook for answers, and must tell the user the same
    // thing in the same order.
    for (bool apart : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (apart ? ", answers apart" : ""));
      log_.clear();
      events_.clear();
      busy_ = false;
      answers_apart_ = apart;
      updaters_ = std::make_shared<testing::ScriptedUpdaters>(tmp_.path());
      // Comes before the script, since a script may build again and the last build is the one that
      // counts.
      build();
      c.script(*this);
      checks_->check_for_updates_from_menu();
      std::vector<std::string> expected = c.events;
      for (auto& e : expected) {
        // With the separate hook, "notify Update ready | ..." is expected as "answer Update ready
        // | ...": 7 characters, the word and its blank, are cut. Offers and restarts keep their
        // own hooks and stay as they are.
        if (apart && e.rfind("notify ", 0) == 0) e = "answer " + e.substr(7);
      }
      EXPECT_EQ(events(), expected);
      EXPECT_EQ(log_.lines().front(), "[update] check requested from the menu");
      if (*c.logged) {
        EXPECT_TRUE(log_.has(c.logged)) << c.logged;
      }
      EXPECT_EQ(!installer_->pending().empty(), c.parked);
    }
  }
}

// The slot is looked at before the updater is asked, so choosing the item again neither checks nor
// downloads. While busy, the update goes back into the slot; once idle, it is installed from
// there.
TEST_F(UpdateChecksTest, AWaitingUpdateIsTakenFromTheSlotWithoutANewCheck) {
  build();
  busy_ = true;
  offer({version("2.13.0")});
  checks_->check_for_updates_from_menu();
  ASSERT_FALSE(installer_->pending().empty());
  events_.clear();
  checks_->check_for_updates_from_menu();
  EXPECT_THAT(events(), ElementsAre("notify Update ready | Talvoruna 2.13.0 will install when your "
                                    "recording or session ends.",
                                    "offer 2.13.0"))
      << "still busy: the same update goes back and the menu is relabelled again";
  EXPECT_FALSE(installer_->pending().empty());
  busy_ = false;
  events_.clear();
  log_.clear();
  checks_->check_for_updates_from_menu();
  // No "Downloading" message comes before the restart, because the package was already there.
  EXPECT_THAT(events(), ElementsAre("restart"));
  EXPECT_THAT(log_.lines("[update]"), ElementsAre("[update] check requested from the menu",
                                                  "[update] installing v2.13.0 (from the menu)"));
  EXPECT_EQ(updaters_->checks(), 1) << "only the first choice asked the updater";
}

}  // namespace
}  // namespace tv::update
